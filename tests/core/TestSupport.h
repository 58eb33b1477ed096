#pragma once

// Fixtures shared by the test folders: temporary folders and files, zip archives, forked
// children and stand-in link openers.
#include "ChildProcesses.h"
#include "FakeLinkOpeners.h"
#include "TestFolders.h"
#include "ZipWriter.h"
