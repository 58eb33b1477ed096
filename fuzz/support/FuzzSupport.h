#pragma once

// What the fuzz targets share: a check that stops the run with what failed, and a scratch
// folder that becomes HOME and the working directory, so that nothing a target does can reach
// the real home folder and anything it leaves on disk can be seen.

#include <string>
#include <vector>

/** Aborts, naming the condition, when it does not hold: libFuzzer then keeps the input. */
#define QF_FUZZ_CHECK(condition) \
    ((condition) ? (void) 0 : ::qf_fuzz::fail (__FILE__, __LINE__, #condition))

namespace qf_fuzz
{

[[noreturn]] void fail (const char* file, int line, const char* what);

/** Makes a fresh folder under TMPDIR (or /tmp), sets HOME to it, changes into it, and removes it
    when the process exits normally. Returns its absolute path. Call it from LLVMFuzzerInitialize
    with its arguments: libFuzzer reads them afterwards, so input and corpus paths given relative
    to the starting folder are made absolute first, and failing inputs are written there unless
    -artifact_prefix says otherwise. */
std::string enterScratchFolder (int* argc, char*** argv);

/** One file, folder or other thing found under a folder, by its path relative to that folder. */
struct TreeItem
{
    std::string path;
    char kind = '?';   // 'd' folder, 'f' regular file, 'l' symbolic link, '?' anything else
    long long size = 0;

    bool operator== (const TreeItem& other) const
    {
        return path == other.path && kind == other.kind && (kind != 'f' || size == other.size);
    }
    bool operator<(const TreeItem& other) const { return path < other.path; }
};

/** Everything under root, sorted by path, without following symbolic links; empty when root
    does not exist. */
std::vector<TreeItem> listTree (const std::string& root);

/** Removes root and everything under it without following symbolic links. */
void removeTree (const std::string& root);

}   // namespace qf_fuzz
