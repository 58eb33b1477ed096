/*
 * Gives each of the three payload pointers declared in BinaryData.h its single definition.
 */
#include "BinaryData.h"

namespace BinaryData
{
const char* vst3_zip = "";
const char* clap_zip = "";
const char* lv2_zip = "";
}
