#include "core/InstallEngine.h"

#include "core/PosixFiles.h"
#include "core/ZipArchive.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace installer
{

namespace
{
    using posix::FileDescriptor;

    // Hidden names next to the bundle: "." + bundle name + tag + pid + "-" + random.
    const char* const stagingTag = ".qf-staging-";
    const char* const removingTag = ".qf-removing-";

    // Inside a hidden folder the bundle goes by a name without its extension, so neither the
    // folder nor anything in it looks like a plug-in to hosts that search recursively.
    const char* const stagedName = "bundle";
    const char* const asideName = "previous";

    constexpr size_t outputChunk = 256 * 1024;

    FormatResult failed (const juce::String& reason)     { return { false, reason }; }
    FormatResult failedErrno (int error)                 { return failed (posix::describeError (error)); }

    std::string leftoverPrefix (const std::string& bundleName)
    {
        return "." + bundleName + ".qf-";
    }

    std::string hiddenName (const std::string& bundleName, const char* tag)
    {
        return "." + bundleName + tag + std::to_string (::getpid()) + "-"
                + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()).toStdString();
    }

    bool nothingAt (int dirFd, const char* name)
    {
        struct stat info {};
        return ::fstatat (dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    }

    //==============================================================================
    // The destination folder, open and locked while one bundle in it is processed.
    struct LockedFolder
    {
        FileDescriptor fd;
        bool locked = false;

        int open (const juce::File& folder)
        {
            fd = FileDescriptor (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

            if (! fd.isValid())
                return errno;

            while (::flock (fd.get(), LOCK_EX) != 0)
            {
                if (errno != EINTR)
                    return 0;      // no locks on this file system: leftovers are then judged by pid
            }

            locked = true;
            return 0;
        }
    };

    // Leftovers of a run that died. While we hold the folder's lock no other installer has a
    // live staging folder here; without the lock, those of live processes are spared.
    void removeLeftovers (const LockedFolder& folder, const std::string& bundleName)
    {
        auto prefix = leftoverPrefix (bundleName);
        auto listingFd = ::fcntl (folder.fd.get(), F_DUPFD_CLOEXEC, 0);

        if (listingFd < 0)
            return;

        DIR* listing = ::fdopendir (listingFd);

        if (listing == nullptr)
        {
            ::close (listingFd);
            return;
        }

        std::vector<std::string> names;

        while (auto* entry = ::readdir (listing))
            if (std::string_view (entry->d_name).substr (0, prefix.size()) == prefix)
                names.emplace_back (entry->d_name);

        ::closedir (listing);

        for (auto& name : names)
        {
            if (! folder.locked)
            {
                auto rest = juce::String (name.substr (prefix.size())).fromFirstOccurrenceOf ("-", false, false);
                auto pid = (pid_t) rest.upToFirstOccurrenceOf ("-", false, false).getIntValue();

                if (pid > 0 && (pid == ::getpid() || ::kill (pid, 0) == 0 || errno == EPERM))
                    continue;
            }

            // A leftover that cannot go now stays hidden and is tried again next time.
            (void) posix::removeTree (folder.fd.get(), name.c_str());
        }
    }

    //==============================================================================
    // Refuses anything that could land outside the bundle or needs more than plain files.
    juce::String checkEntries (const ZipArchive& archive, const std::string& bundleName)
    {
        if (archive.getEntries().empty())
            return "Archive holds no bundle";

        for (auto& entry : archive.getEntries())
        {
            auto& name = entry.name;

            if (name.empty() || name.find ('\0') != std::string::npos || name.find ('\\') != std::string::npos)
                return "Archive entry with an unusable name";

            if (name.front() == '/')
                return "Archive entry with an absolute name";

            if (entry.isSymbolicLink())
                return "Archive holds a symbolic link";

            if (entry.isEncrypted())
                return "Archive entry is encrypted";

            if (entry.method != 0 && entry.method != 8)
                return "Archive uses an unsupported compression method";

            if (entry.method == 0 && entry.compressedSize != entry.size)
                return "Damaged archive";

            auto path = entry.isFolder() ? name.substr (0, name.size() - 1) : name;
            size_t start = 0;

            for (bool first = true;; first = false)
            {
                auto end = path.find ('/', start);
                auto part = path.substr (start, end == std::string::npos ? std::string::npos : end - start);

                if (part.empty() || part == "." || part == "..")
                    return "Archive entry with '..', '.' or an empty name part";

                if (first && part != bundleName)
                    return "Archive entry outside the bundle";

                if (end == std::string::npos)
                    break;

                start = end + 1;
            }
        }

        return {};
    }

    //==============================================================================
    // The archive is usually embedded in the executable. Once part of it has been unpacked,
    // let the kernel drop those pages from our resident set again, so an install never holds
    // much more than the part being read. A hint only: the bytes stay readable.
    class ArchivePages final
    {
    public:
        ArchivePages (const void* data, size_t size) noexcept
            : end ((uintptr_t) data + size), released ((uintptr_t) data) {}

        ~ArchivePages()     { releaseUpTo (end, 0); }

        // Releases whole pages below upTo once at least minimum bytes have been consumed.
        void releaseUpTo (uintptr_t upTo, size_t minimum = 1024 * 1024) noexcept
        {
            static const auto pageSize = (uintptr_t) ::sysconf (_SC_PAGESIZE);
            upTo = std::min (upTo, end);

            if (upTo < released || upTo - released < minimum)
                return;

            auto first = (released + pageSize - 1) & ~(pageSize - 1);
            auto last = upTo & ~(pageSize - 1);

           #ifdef MADV_PAGEOUT
            if (last > first)
                (void) ::madvise ((void*) first, last - first, MADV_PAGEOUT);
           #endif

            released = std::max (released, last);
        }

    private:
        uintptr_t end, released;
    };

    //==============================================================================
    class Extractor final
    {
    public:
        Extractor (const ZipArchive& a, int folderFd, ArchivePages& p) : archive (a), stagingFd (folderFd), pages (p) {}

        FormatResult extractAll()
        {
            buffer.resize (outputChunk);

            for (auto& entry : archive.getEntries())
            {
                auto path = stagedPath (entry);
                auto result = entry.isFolder() ? makeFolders (path, path.size())
                                               : writeFile (entry, path);

                if (! result.ok)
                    return result;
            }

            return verify();
        }

    private:
        const ZipArchive& archive;
        int stagingFd;
        ArchivePages& pages;
        std::unordered_set<std::string> madeFolders;
        std::vector<unsigned char> buffer;

        // The entry's place in the staging folder: its name with the bundle's renamed and
        // without a folder's trailing slash. Entries were checked to lie inside the bundle.
        static std::string stagedPath (const ZipEntryInfo& entry)
        {
            auto slash = entry.name.find ('/');
            auto rest = slash == std::string::npos ? std::string() : entry.name.substr (slash);

            if (! rest.empty() && rest.back() == '/')
                rest.pop_back();

            return stagedName + rest;
        }

        // Creates every folder of path[0, length) that is not there yet.
        FormatResult makeFolders (const std::string& path, size_t length)
        {
            for (size_t end = 0; end != std::string::npos && end < length;)
            {
                end = path.find ('/', end + 1);
                auto folder = path.substr (0, std::min (end, length));

                if (madeFolders.count (folder) != 0)
                    continue;

                if (::mkdirat (stagingFd, folder.c_str(), 0777) != 0)
                {
                    auto error = errno;
                    struct stat info {};

                    if (error != EEXIST || ::fstatat (stagingFd, folder.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0
                         || ! S_ISDIR (info.st_mode))
                        return failedErrno (error == EEXIST ? ENOTDIR : error);
                }

                madeFolders.insert (folder);
            }

            return {};
        }

        FormatResult writeFile (const ZipEntryInfo& entry, const std::string& path)
        {
            if (auto slash = path.rfind ('/'); slash != std::string::npos)
                if (auto result = makeFolders (path, slash); ! result.ok)
                    return result;

            const auto* data = archive.findEntryData (entry);

            if (data == nullptr)
                return failed ("Damaged archive");

            FileDescriptor fd (::openat (stagingFd, path.c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));

            if (! fd.isValid())
                return failedErrno (errno);

            uLong crc = ::crc32 (0L, nullptr, 0);
            uint64_t written = 0;

            auto sink = [&] (const unsigned char* bytes, size_t size) -> int
            {
                crc = ::crc32_z (crc, bytes, size);
                written += size;
                return posix::writeAll (fd.get(), bytes, size);
            };

            if (entry.method == 0)
            {
                for (uint64_t done = 0; done < entry.size;)
                {
                    auto size = (size_t) std::min<uint64_t> (entry.size - done, outputChunk);

                    if (auto error = sink (data + done, size); error != 0)
                        return failedErrno (error);

                    done += size;
                    pages.releaseUpTo ((uintptr_t) (data + done));
                }
            }
            else if (auto result = inflateInto (entry, data, sink); ! result.ok)
            {
                return result;
            }

            if (written != entry.size || (uint32_t) crc != entry.crc32)
                return failed ("Damaged archive");

            struct timespec times[2] {};

            if (entry.unixTime >= 0)
            {
                times[0].tv_sec = (time_t) entry.unixTime;
            }
            else
            {
                auto time = juce::Time (1980 + (entry.dosDate >> 9), ((entry.dosDate >> 5) & 15) - 1, entry.dosDate & 31,
                                        entry.dosTime >> 11, (entry.dosTime >> 5) & 63, (entry.dosTime & 31) * 2, 0, true);
                auto ms = time.toMilliseconds();
                times[0].tv_sec = (time_t) (ms / 1000);
                times[0].tv_nsec = (long) ((ms % 1000) * 1000000);
            }

            times[1] = times[0];

            if (::futimens (fd.get(), times) != 0)
                return failedErrno (errno);

            if (auto error = fd.close(); error != 0)
                return failedErrno (error);

            return {};
        }

        template <typename Sink>
        FormatResult inflateInto (const ZipEntryInfo& entry, const uint8_t* data, Sink& sink)
        {
            z_stream stream {};

            if (::inflateInit2 (&stream, -MAX_WBITS) != Z_OK)
                return failed ("Out of memory");

            struct Ender { z_stream& s; ~Ender() { ::inflateEnd (&s); } } ender { stream };

            uint64_t inputLeft = entry.compressedSize;
            uint64_t produced = 0;
            stream.next_in = const_cast<Bytef*> (data);

            for (;;)
            {
                if (stream.avail_in == 0 && inputLeft > 0)
                {
                    stream.avail_in = (uInt) std::min<uint64_t> (inputLeft, 1u << 30);
                    inputLeft -= stream.avail_in;
                }

                stream.next_out = buffer.data();
                stream.avail_out = (uInt) buffer.size();

                auto status = ::inflate (&stream, Z_NO_FLUSH);
                auto have = buffer.size() - stream.avail_out;

                if (status != Z_OK && status != Z_STREAM_END && ! (status == Z_BUF_ERROR && have > 0))
                    return failed ("Damaged archive");

                // Never write more than the entry claims to hold.
                if (produced + have > entry.size)
                    return failed ("Damaged archive");

                produced += have;

                if (have > 0)
                    if (auto error = sink (buffer.data(), have); error != 0)
                        return failedErrno (error);

                pages.releaseUpTo ((uintptr_t) stream.next_in);

                if (status == Z_STREAM_END)
                    return {};

                if (have == 0 && stream.avail_in == 0 && inputLeft == 0)
                    return failed ("Damaged archive");
            }
        }

        // Every entry is on disk with its type and size: nothing was lost between the writes.
        FormatResult verify() const
        {
            for (auto& entry : archive.getEntries())
            {
                auto path = stagedPath (entry);
                struct stat info {};

                if (::fstatat (stagingFd, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                    return failedErrno (errno);

                if (entry.isFolder() ? ! S_ISDIR (info.st_mode)
                                     : (! S_ISREG (info.st_mode) || (uint64_t) info.st_size != entry.size))
                    return failed ("Verification of the unpacked files failed");
            }

            return {};
        }
    };

    //==============================================================================
    // Puts the staged bundle at the bundle path. Afterwards the staging folder holds whatever
    // stood there before (or nothing); on failure the bundle path is as it was.
    FormatResult swapIntoPlace (int folderFd, int stagingFd, const std::string& bundleName)
    {
        auto* name = bundleName.c_str();

        if (::renameat2 (stagingFd, stagedName, folderFd, name, RENAME_EXCHANGE) == 0)
            return {};

        auto error = errno;

        if (error == ENOENT)    // nothing installed yet
        {
            if (::renameat2 (stagingFd, stagedName, folderFd, name, RENAME_NOREPLACE) == 0)
                return {};

            error = errno;

            if ((error == EINVAL || error == ENOSYS) && nothingAt (folderFd, name))
                error = ::renameat (stagingFd, stagedName, folderFd, name) == 0 ? 0 : errno;

            return error == 0 ? FormatResult() : failedErrno (error);
        }

        if (error != EINVAL && error != ENOSYS)
            return failedErrno (error);

        // No atomic exchange on this file system: move the old one aside into the staging
        // folder, rename the new one in, and put the old one back if that fails.
        if (::renameat (folderFd, name, stagingFd, asideName) != 0)
            return failedErrno (errno);

        if (::renameat (stagingFd, stagedName, folderFd, name) != 0)
        {
            error = errno;
            (void) ::renameat (stagingFd, asideName, folderFd, name);
            return failedErrno (error);
        }

        return {};
    }

    bool isUsableBundleName (const std::string& name)
    {
        return ! name.empty() && name != "." && name != ".." && name.front() != '.'
                && name.find ('/') == std::string::npos;
    }
} // namespace

FormatResult installBundle (const juce::File& bundle, const void* zipData, size_t zipSize)
{
    auto bundleName = bundle.getFileName().toStdString();

    if (bundle.getFullPathName().isEmpty() || ! isUsableBundleName (bundleName))
        return failed ("No destination folder");

    ArchivePages pages (zipData, zipSize);

    ZipArchive archive;

    if (auto problem = archive.open (zipData, zipSize); problem.isNotEmpty())
        return failed (problem);

    if (auto problem = checkEntries (archive, bundleName); problem.isNotEmpty())
        return failed (problem);

    auto destination = bundle.getParentDirectory();

    if (auto error = posix::createFolders (destination); error != 0)
        return failedErrno (error);

    LockedFolder folder;

    if (auto error = folder.open (destination); error != 0)
        return failedErrno (error);

    removeLeftovers (folder, bundleName);

    auto stagingName = hiddenName (bundleName, stagingTag);

    if (::mkdirat (folder.fd.get(), stagingName.c_str(), 0700) != 0)
        return failedErrno (errno);

    FileDescriptor staging (::openat (folder.fd.get(), stagingName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    auto result = staging.isValid() ? Extractor (archive, staging.get(), pages).extractAll()
                                    : failedErrno (errno);

    if (result.ok && nothingAt (staging.get(), stagedName))
        result = failed ("Archive holds no bundle");

    if (result.ok)
        result = swapIntoPlace (folder.fd.get(), staging.get(), bundleName);

    staging.close();

    // On success this removes the old bundle, on failure the half-written new one.
    if (auto error = posix::removeTree (folder.fd.get(), stagingName.c_str()); error != 0 && result.ok)
        result = failed ("Old version not removed: " + posix::describeError (error));

    return result;
}

FormatResult uninstallBundle (const juce::File& bundle)
{
    auto bundleName = bundle.getFileName().toStdString();

    if (bundle.getFullPathName().isEmpty() || ! isUsableBundleName (bundleName))
        return failed ("No destination folder");

    LockedFolder folder;

    if (auto error = folder.open (bundle.getParentDirectory()); error != 0)
    {
        struct stat info {};

        if (::lstat (bundle.getFullPathName().toRawUTF8(), &info) != 0 && errno == ENOENT)
            return {};      // nothing installed there

        return failedErrno (error);
    }

    removeLeftovers (folder, bundleName);

    if (nothingAt (folder.fd.get(), bundleName.c_str()))
        return {};

    // Moved into a hidden folder first: a kill while deleting leaves nothing at the bundle path
    // and nothing that looks like a bundle.
    auto hidden = hiddenName (bundleName, removingTag);

    if (::mkdirat (folder.fd.get(), hidden.c_str(), 0700) != 0)
        return failedErrno (errno);

    if (::renameat (folder.fd.get(), bundleName.c_str(), folder.fd.get(), (hidden + "/" + stagedName).c_str()) != 0)
    {
        auto error = errno;
        (void) ::unlinkat (folder.fd.get(), hidden.c_str(), AT_REMOVEDIR);
        return failedErrno (error);
    }

    if (auto error = posix::removeTree (folder.fd.get(), hidden.c_str()); error != 0)
        return failedErrno (error);

    return {};
}

} // namespace installer
