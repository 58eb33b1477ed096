// What a power cut right after the engine reports success leaves on a real ext4 file system:
// a small image on a loop device, shut down with EXT4_IOC_SHUTDOWN without flushing its
// journal (as if the power went), then mounted again so the journal is replayed.
#include "EngineFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;
using namespace engine_fixtures;

namespace
{
// From the kernel's ext4 header, which no uapi header carries.
const unsigned long ext4ShutdownRequest = _IOR ('X', 125, uint32_t);
// Shutdown mode passed by pointer with the request; as the file's header says, it stops the file
// system without flushing its journal, so only what the journal already committed survives the
// next mount.
constexpr uint32_t goingNoLogFlush = 2;

// Thrown for what this machine does not allow (a container without loop devices or mounts).
struct Unsupported : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Reads errno when called, so each use calls it straight after the failing call, before anything
// else can change errno.
std::string errnoText() { return std::strerror (errno); }

// Looks only in these two system paths; an empty result makes the test skip instead of fail.
std::string findMkfs()
{
    for (auto* path : { "/usr/sbin/mkfs.ext4", "/sbin/mkfs.ext4" })
        if (::access (path, X_OK) == 0)
            return path;

    return {};
}

// A loop device bound to an image file; it detaches itself once closed and unmounted.
class LoopDevice final
{
public:
    // Binds the image to a free loop device, retrying up to 100 times when other processes win the
    // race; throws Unsupported when the machine offers no loop devices and runtime_error when
    // every attempt loses.
    explicit LoopDevice (const juce::File& image)
    {
        posix_fd control (::open ("/dev/loop-control", O_RDWR | O_CLOEXEC));

        if (control.fd < 0)
            throw Unsupported ("no /dev/loop-control: " + errnoText());

        // Opened read-write because the file system's writes go through the loop device into this
        // file.
        posix_fd backing (::open (image.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC));
        check (backing.fd >= 0, "open the image");

        // Other processes take loop devices too: a free one may be gone before we bind it.
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            // Yields the number of a currently unbound device, which another process may still
            // bind before LOOP_CONFIGURE below.
            auto number = ::ioctl (control.fd, LOOP_CTL_GET_FREE);

            if (number < 0)
                throw Unsupported ("no free loop device: " + errnoText());

            path = "/dev/loop" + std::to_string (number);
            posix_fd device (::open (path.c_str(), O_RDWR | O_CLOEXEC));

            if (device.fd < 0)
            {
                // A missing node or a permission error means loop devices are off limits here, so
                // the case is skipped rather than failed.
                if (errno == ENOENT || errno == EACCES || errno == EPERM)
                    throw Unsupported ("cannot open " + path + ": " + errnoText());

                check (false, "open " + path);
            }

            // LOOP_CONFIGURE binds the file and sets flags in one call; with LO_FLAGS_AUTOCLEAR
            // the kernel detaches the device once its last descriptor is closed and nothing is
            // mounted from it, so no detach call is needed.
            struct loop_config config = {};
            config.fd = (uint32_t) backing.fd;
            config.info.lo_flags = LO_FLAGS_AUTOCLEAR;

            if (::ioctl (device.fd, LOOP_CONFIGURE, &config) == 0)
            {
                // Ownership moves to this object, so device's destructor at the end of the block
                // closes nothing; backing still closes on return, as the bound loop device holds
                // the file itself.
                fd = device.release();
                return;
            }

            // EBUSY means another process bound this device between the two calls, so the loop
            // asks for a fresh number; any other error fails the case.
            if (errno != EBUSY)
                check (false, "bind " + path + " to the image");
        }

        throw std::runtime_error ("every free loop device was taken by others");
    }

    // Closing the last descriptor lets autoclear detach the device once it is unmounted.
    ~LoopDevice()
    {
        if (fd >= 0)
            ::close (fd);
    }

    // The node of the bound device, "/dev/loop" plus the number LOOP_CTL_GET_FREE returned.
    std::string path;

private:
    // Closes its descriptor on scope exit unless release hands it on; -1 marks that it holds none.
    struct posix_fd
    {
        explicit posix_fd (int f) : fd (f) {}
        ~posix_fd()
        {
            if (fd >= 0)
                ::close (fd);
        }
        int release()
        {
            auto f = fd;
            fd = -1;
            return f;
        }
        int fd;
    };

    int fd = -1;
};

// EPERM, EACCES and ENODEV mean no right to mount or no ext4 driver, which skips the case; any
// other failure throws through check.
void mountExt4 (const std::string& device, const juce::File& mountPoint)
{
    if (::mount (device.c_str(), mountPoint.getFullPathName().toRawUTF8(), "ext4", 0, nullptr) != 0)
    {
        if (errno == EPERM || errno == EACCES || errno == ENODEV)
            throw Unsupported ("cannot mount ext4 here: " + errnoText());

        check (false, "mount " + device);
    }
}

void unmount (const juce::File& mountPoint)
{
    check (::umount (mountPoint.getFullPathName().toRawUTF8()) == 0, "unmount");
}

// What the power cut leaves: the bundle that was reported installed, the one before it, or
// something else (named by its first difference).
std::string judge (const TreeSnapshot& now, const TreeSnapshot& newTree, const TreeSnapshot& oldTree)
{
    // An empty snapshot counts as gone, the verdict an uninstall expects.
    if (now.empty())
        return "gone";
    // Snapshots compare mode and content of every path, so any difference in any entry makes these
    // unequal.
    if (now == newTree)
        return "new";
    if (now == oldTree)
        return "old";

    // Walks the new tree in the map's order and names the first missing or differing path; only
    // when all of them match are the rest extra entries, as for an uninstall, whose new tree is
    // empty.
    for (auto& [path, value] : newTree)
    {
        auto found = now.find (path);

        if (found == now.end())
            return "damaged: '" + path + "' missing";

        if (found->second != value)
            return "damaged: '" + path + "' differs (" + std::to_string (found->second.size()) + " bytes of mode and content, "
                   + std::to_string (value.size()) + " expected)";
    }

    return "damaged: extra entries";
}

enum class Action
{
    install,
    uninstall
};

struct CutCase
{
    const char* what;
    std::string bundleName;
    std::vector<ZipItem> oldItems, newItems;
    Action action;
    // When true, an fsync of an unrelated file on the same mount runs before the cut.
    bool journalCommittedByOthers;   // another program's fsync commits the journal first
    // The verdict judge must return.
    const char* expected;
    bool plainRenamesOnly = false;   // as on file systems without RENAME_EXCHANGE
};

// Runs one case in a child with its own mount namespace; returns the verdict, or
// "skip: why" / "error: what".
std::string cutPowerAfter (const CutCase& c, const juce::File& image, const juce::File& mountPoint)
{
    // The child's namespace, loop device and mounts all end with it.
    auto outcome = runInChild ([&]() -> std::string {
        try
        {
            // A private namespace with / remounted recursively private keeps these mounts from
            // reaching the test process or the host.
            if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                throw Unsupported ("no private mount namespace: " + errnoText());

            // Set only in the child, so the parent's engine keeps its default.
            if (c.plainRenamesOnly)
                installer::steps::setPlainRenamesOnly (true);

            LoopDevice loop (image);
            mountExt4 (loop.path, mountPoint);

            auto bundle = mountPoint.getChildFile ("plugins").getChildFile (juce::String (c.bundleName));
            auto oldZip = makeZip (c.oldItems);
            auto newZip = makeZip (c.newItems);

            // A first install has no old items, so nothing stands at the path before it.
            if (! c.oldItems.empty())
                if (auto r = install (bundle, oldZip); ! r.ok)
                    return "error: old bundle not installed: " + r.error.toStdString();

            {
                // Makes the old bundle durable so the cut can only undo what the action itself
                // did; otherwise a lost old bundle would read as damage caused by the engine.
                auto rootFd = ::open (mountPoint.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                check (rootFd >= 0 && ::syncfs (rootFd) == 0 && ::close (rootFd) == 0, "sync the old bundle");
            }

            // A result with ok set is the reported success that the power cut follows; its outcome
            // must already be durable.
            auto result = c.action == Action::install ? install (bundle, newZip) : installer::uninstallBundle (bundle);

            if (! result.ok)
                return "error: " + describe (result);

            // Another file's fsync commits the journal's running transaction, which also carries
            // the engine's pending changes; the expected verdict is the same with or without it.
            if (c.journalCommittedByOthers)
            {
                auto other = mountPoint.getChildFile ("other-program.txt");
                writeFile (other, "saved");
                auto otherFd = ::open (other.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
                check (otherFd >= 0 && ::fsync (otherFd) == 0 && ::close (otherFd) == 0, "fsync another file");
            }

            auto rootFd = ::open (mountPoint.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            check (rootFd >= 0, "open the mount point");
            // The request takes its mode by pointer.
            auto flags = goingNoLogFlush;

            if (::ioctl (rootFd, ext4ShutdownRequest, &flags) != 0)
                throw Unsupported ("EXT4_IOC_SHUTDOWN refused: " + errnoText());

            ::close (rootFd);
            // Unmounting drops the in-memory state of the shut-down file system, so the next mount
            // sees only what reached the image.
            unmount (mountPoint);

            // Mounting again replays the journal, as a boot after a power cut would.
            mountExt4 (loop.path, mountPoint);
            auto now = snapshot (bundle);
            unmount (mountPoint);

            return judge (now, expectedTree (c.newItems, c.bundleName), expectedTree (c.oldItems, c.bundleName));
        }
        catch (const Unsupported& e)
        {
            // Unsupported becomes a skip verdict; any other exception, such as one from check, is
            // an error.
            return std::string ("skip: ") + e.what();
        }
        catch (const std::exception& e)
        {
            return std::string ("error: ") + e.what();
        }
    });

    // A child that dies without a result yields an error verdict.
    return outcome.value_or ("error: the child died");
}
}   // namespace

TEST (InstallEngineDisk, PowerCutRightAfterSuccessKeepsTheReportedResult)
{
    auto mkfs = findMkfs();

    if (mkfs.empty())
        GTEST_SKIP() << "mkfs.ext4 is not installed";

    // Old and new are built with different arguments, so their trees differ and judge can tell
    // them apart.
    auto vst3Old = vst3Items (olderVersion, 200000, 21);
    auto vst3New = vst3Items (product::version, 1024 * 1024, 22);
    auto clapOld = clapItems (23);
    // The new CLAP bundle is one file of 1 MiB of compressible bytes.
    auto clapNew = std::vector<ZipItem> { fileItem (clapName, compressibleBytes (1024 * 1024, 24)) };

    // Installs expect "new" and uninstalls "gone"; the plain-rename cases repeat the update with
    // the engine told not to use RENAME_EXCHANGE.
    const CutCase cases[] = {
        { "first install, folder made", vst3Name, {}, vst3New, Action::install, false, "new" },
        { "update, journal left alone", vst3Name, vst3Old, vst3New, Action::install, false, "new" },
        { "update, journal committed", vst3Name, vst3Old, vst3New, Action::install, true, "new" },
        { "single-file update, journal left", clapName, clapOld, clapNew, Action::install, false, "new" },
        { "single-file update, journal committed", clapName, clapOld, clapNew, Action::install, true, "new" },
        { "update by plain renames, journal left", vst3Name, vst3Old, vst3New, Action::install, false, "new", true },
        { "update by plain renames, journal committed", vst3Name, vst3Old, vst3New, Action::install, true, "new", true },
        { "uninstall, journal left alone", vst3Name, vst3Old, {}, Action::uninstall, false, "gone" },
        { "uninstall, journal committed", vst3Name, vst3Old, {}, Action::uninstall, true, "gone" },
    };

    FaultCount faults;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets a fresh folder and image, so no case sees another's leftovers.
        TempFolder temp;
        auto image = temp / "ext4.img";
        auto mountPoint = temp / "mnt";
        ASSERT_TRUE (mountPoint.createDirectory());

        {
            // O_EXCL makes sure a new file is made; ftruncate then sizes it to 64 MiB for mkfs.
            auto fd = ::open (image.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE (fd, 0) << errnoText();
            ASSERT_EQ (::ftruncate (fd, 64 * 1024 * 1024), 0) << errnoText();
            ASSERT_EQ (::close (fd), 0);
        }

        // -F lets mkfs work on a regular file without asking; output is discarded, so a failure
        // shows only as the exit status.
        auto command = mkfs + " -q -F '" + image.getFullPathName().toStdString() + "' >/dev/null 2>&1";
        ASSERT_EQ (::system (command.c_str()), 0) << command;

        auto verdict = cutPowerAfter (c, image, mountPoint);

        // A prefix test; GTEST_SKIP leaves the whole test at the first unsupported case, as the
        // later cases would need the same.
        if (verdict.rfind ("skip: ", 0) == 0)
            GTEST_SKIP() << verdict.substr (6);

        faults.add();

        // Error verdicts reach here as "error: ..." and fail the comparison, showing their
        // message.
        EXPECT_EQ (verdict, c.expected);
    }
}
