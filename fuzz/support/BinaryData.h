#pragma once

// The fuzz build's stand-in for the payload catalogue: installer_core's format table names the
// three embedded archives, and no fuzz target installs them, so they are empty here.
namespace BinaryData
{
extern const char* vst3_zip;
const int vst3_zipSize = 0;

extern const char* clap_zip;
const int clap_zipSize = 0;

extern const char* lv2_zip;
const int lv2_zipSize = 0;
}
