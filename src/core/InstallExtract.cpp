/*
 * Unpacks a zip archive into an open staging folder under the staged name, checks and syncs
 * everything, then renames the staged bundle to the complete name. unpackBundle drives one
 * Extractor, which walks the entries in archive order: folders are made on demand and files are
 * written through a sink that counts bytes and computes CRC-32, for stored and deflated data
 * alike. Only after all entries are written does verify stat each one again, and then syncAll
 * flushes files and then folders. The rename to completeName comes after all data is on disk,
 * because restoring a killed swap puts back the staged bundle only under that name.
 */
#include "core/InstallDetail.h"
#include "core/InstallSteps.h"

#include <zlib.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

namespace installer::detail
{

namespace
{
    using posix::FileDescriptor;
    using steps::Step;

    // Size of the inflate output buffer and of each write for stored entries; a 600 KiB stored
    // file is written as 256, 256 and 88 KiB.
    constexpr size_t outputChunk = 256 * 1024;

    class Extractor final
    {
    public:
        Extractor (const ZipArchive& a, int folderFd, ArchivePages& p) : archive (a), stagingFd (folderFd), pages (p) {}

        Result extractAll()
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

            if (auto result = verify(); ! result.ok)
                return result;

            return syncAll();
        }

    private:
        const ZipArchive& archive;
        int stagingFd;
        ArchivePages& pages;
        // madeFolders avoids a second mkdirat for a folder made earlier in this run, folderOrder
        // keeps creation order for syncAll, and writtenFiles lists the files to sync.
        std::unordered_set<std::string> madeFolders;
        std::vector<std::string> folderOrder, writtenFiles;
        std::vector<unsigned char> buffer;

        // The entry's place in the staging folder: its name with the bundle's renamed and
        // without a folder's trailing slash. Entries were checked to lie inside the bundle.
        static std::string stagedPath (const ZipEntryInfo& entry)
        {
            // Everything before the first slash is dropped: "X/Contents/a.so" becomes stagedName +
            // "/Contents/a.so", "X/" becomes stagedName, and a single-file entry "X" with no slash
            // becomes stagedName itself.
            auto slash = entry.name.find ('/');
            auto rest = slash == std::string::npos ? std::string() : entry.name.substr (slash);

            if (! rest.empty() && rest.back() == '/')
                rest.pop_back();

            return stagedName + rest;
        }

        // Creates every folder of path[0, length) that is not there yet.
        Result makeFolders (const std::string& path, size_t length)
        {
            // The search starts at end + 1, so a leading character is never taken as a separator.
            // For "S/a/f" with length 3 the loop makes "S", then "S/a", and stops because end (3)
            // is no longer below length.
            for (size_t end = 0; end != std::string::npos && end < length;)
            {
                end = path.find ('/', end + 1);
                auto folder = path.substr (0, std::min (end, length));

                if (madeFolders.count (folder) != 0)
                    continue;

                if (::mkdirat (stagingFd, folder.c_str(), 0777) != 0)
                {
                    auto error = errno;
                    struct stat info = {};

                    // EEXIST is accepted only when a real folder is already there (links are not
                    // followed). A file or link in the way is reported as ENOTDIR.
                    if (error != EEXIST || ::fstatat (stagingFd, folder.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0
                        || ! S_ISDIR (info.st_mode))
                        return Result::fromErrno (error == EEXIST ? ENOTDIR : error);
                }

                madeFolders.insert (folder);
                folderOrder.push_back (folder);
                steps::reach (Step::folderMade, folder);
            }

            return Result::success();
        }

        Result writeFile (const ZipEntryInfo& entry, const std::string& path)
        {
            if (auto slash = path.rfind ('/'); slash != std::string::npos)
                if (auto result = makeFolders (path, slash); ! result.ok)
                    return result;

            const auto* data = archive.findEntryData (entry);

            if (data == nullptr)
                return Result::failure ("Damaged archive");

            // O_EXCL and O_NOFOLLOW make a second entry with the same name, or a link at the path,
            // fail rather than overwrite. The 0644 mode is reduced by the umask.
            FileDescriptor fd (::openat (stagingFd, path.c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));

            if (! fd.isValid())
                return Result::fromErrno (errno);

            steps::reach (Step::fileCreated, path);

            uLong crc = ::crc32 (0L, nullptr, 0);
            uint64_t written = 0;

            // The CRC and count cover exactly the bytes handed to writeAll, so the check after
            // writing matches what went to the file.
            auto sink = [&] (const unsigned char* bytes, size_t size) {
                crc = ::crc32_z (crc, bytes, size);
                written += size;
                return posix::writeAll (fd.get(), bytes, size);
            };

            // Method 0 is stored data, copied as is. Any other method is inflated as raw deflate.
            if (entry.method == 0)
            {
                for (uint64_t done = 0; done < entry.size;)
                {
                    auto size = (size_t) std::min<uint64_t> (entry.size - done, outputChunk);

                    if (auto stored = sink (data + done, size); ! stored.ok)
                        return stored;

                    done += size;
                    // Tells pages that the archive bytes read so far are done with.
                    pages.releaseUpTo ((uintptr_t) (data + done));
                }
            }
            else if (auto result = inflateInto (entry, data, sink); ! result.ok)
            {
                return result;
            }

            // Both the byte count and the CRC-32 must equal the entry's values. A short or altered
            // stream fails here even when inflate reported success.
            if (written != entry.size || (uint32_t) crc != entry.crc32)
                return Result::failure ("Damaged archive");

            // A negative unixTime falls back to the DOS fields.
            struct timespec times[2] = {};

            if (entry.unixTime >= 0)
            {
                times[0].tv_sec = (time_t) entry.unixTime;
            }
            else
            {
                // DOS fields: year-1980 in bits 9-15, 1-based month in bits 5-8 (hence -1 for
                // juce), day in bits 0-4; hour in bits 11-15, minute in bits 5-10, seconds/2 in
                // bits 0-4, so a stored 15 means 30 s. The final true reads them as local time.
                auto time = juce::Time (1980 + (entry.dosDate >> 9), ((entry.dosDate >> 5) & 15) - 1, entry.dosDate & 31,
                                        entry.dosTime >> 11, (entry.dosTime >> 5) & 63, (entry.dosTime & 31) * 2, 0, true);
                auto ms = time.toMilliseconds();
                times[0].tv_sec = (time_t) (ms / 1000);
                times[0].tv_nsec = (long) ((ms % 1000) * 1000000);
            }

            // Access and modification times get the same value.
            times[1] = times[0];

            if (::futimens (fd.get(), times) != 0)
                return Result::fromErrno (errno);

            // Start writing it out now; syncAll then mostly waits for work already under way.
            (void) ::sync_file_range (fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
            writtenFiles.push_back (path);

            if (auto closed = fd.close(); ! closed.ok)
                return closed;

            steps::reach (Step::fileWritten, path);
            return Result::success();
        }

        template <typename Sink>
        Result inflateInto (const ZipEntryInfo& entry, const uint8_t* data, Sink& sink)
        {
            z_stream stream {};

            // A negative window size selects raw deflate without a zlib header, which is how zip
            // stores it.
            if (::inflateInit2 (&stream, -MAX_WBITS) != Z_OK)
                return Result::failure ("Out of memory");

            // Ender runs inflateEnd on every return path from here on.
            struct Ender
            {
                z_stream& s;
                ~Ender() { ::inflateEnd (&s); }
            } ender { stream };

            uint64_t inputLeft = entry.compressedSize;
            uint64_t produced = 0;
            stream.next_in = const_cast<Bytef*> (data);

            for (;;)
            {
                if (stream.avail_in == 0 && inputLeft > 0)
                {
                    // avail_in is a uInt, so the input is fed in slices of at most 1 GiB: 2.5 GiB
                    // of compressed data goes in as 1, 1 and 0.5 GiB.
                    stream.avail_in = (uInt) std::min<uint64_t> (inputLeft, 1u << 30);
                    inputLeft -= stream.avail_in;
                }

                stream.next_out = buffer.data();
                stream.avail_out = (uInt) buffer.size();

                auto status = ::inflate (&stream, Z_NO_FLUSH);
                auto have = buffer.size() - stream.avail_out;

                // Any other status is damage, and so is Z_BUF_ERROR that produced no output.
                if (status != Z_OK && status != Z_STREAM_END && ! (status == Z_BUF_ERROR && have > 0))
                    return Result::failure ("Damaged archive");

                // Never write more than the entry claims to hold.
                if (produced + have > entry.size)
                    return Result::failure ("Damaged archive");

                produced += have;

                if (have > 0)
                    if (auto stored = sink (buffer.data(), have); ! stored.ok)
                        return stored;

                pages.releaseUpTo ((uintptr_t) stream.next_in);

                if (status == Z_STREAM_END)
                    return Result::success();

                // The stream has not ended, yet no output came and no input is left: the data is
                // cut short. Without this check the loop would never end.
                if (have == 0 && stream.avail_in == 0 && inputLeft == 0)
                    return Result::failure ("Damaged archive");
            }
        }

        // Every entry is on disk with its type and size: nothing was lost between the writes.
        Result verify() const
        {
            // Goes through every entry again, so any entry whose path is missing, of the wrong
            // type, or of another size fails the whole unpack.
            for (auto& entry : archive.getEntries())
            {
                auto path = stagedPath (entry);
                struct stat info = {};

                if (::fstatat (stagingFd, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                    return Result::fromErrno (errno);

                if (entry.isFolder() ? ! S_ISDIR (info.st_mode)
                                     : (! S_ISREG (info.st_mode) || (uint64_t) info.st_size != entry.size))
                    return Result::failure ("Verification of the unpacked files failed");
            }

            steps::reach (Step::verified);
            return Result::success();
        }

        // Everything staged reaches the disk before the swap makes it the bundle, as dpkg does
        // it: a power cut after we report success must never leave files without their contents.
        Result syncAll() const
        {
            // Files come first, then folders in reverse creation order so each folder follows what
            // was made inside it: made S, S/a, S/a/b, synced S/a/b, S/a, S. Steps are reported
            // only once the whole batch has succeeded.
            std::vector<posix::SyncTarget> targets;

            for (auto& path : writtenFiles)
                targets.push_back ({ path, false });

            for (auto path = folderOrder.rbegin(); path != folderOrder.rend(); ++path)
                targets.push_back ({ *path, true });

            if (auto synced = posix::syncAllAt (stagingFd, targets); ! synced.ok)
                return synced;

            for (auto& target : targets)
                steps::reach (target.isFolder ? Step::folderSynced : Step::fileSynced, target.path);

            return Result::success();
        }
    };
}   // namespace

Result unpackBundle (const ZipArchive& archive, int stagingFd, ArchivePages& pages)
{
    if (auto result = Extractor (archive, stagingFd, pages).extractAll(); ! result.ok)
        return result;

    // An archive with no entries makes nothing under stagedName and ends up here.
    if (nothingAt (stagingFd, stagedName))
        return Result::failure ("Archive holds no bundle");

    // The rename marks the staged bundle complete, so it comes after verifying and syncing.
    if (::renameat (stagingFd, stagedName, stagingFd, completeName) != 0)
        return Result::fromErrno (errno);

    steps::reach (Step::markedComplete);

    // Syncing the staging folder makes the rename itself survive a power cut.
    if (auto synced = posix::syncDescriptor (stagingFd); ! synced.ok)
        return synced;

    steps::reach (Step::stagingSynced);
    return Result::success();
}

}   // namespace installer::detail
