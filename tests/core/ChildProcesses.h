#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// Forked children for what a test must not do to its own process: crash, drop rights, be
// killed, or run with other limits.
namespace testing_support
{

/** A forked child that runs a function and sends back the string it returns. */
struct Child
{
    int pid = -1;
    int readFd = -1;
};

/** Throws when the pipe or the fork fails. */
Child startChild (const std::function<std::string()>& fn);

/** Waits for the child; its string, or nullopt when it did not exit normally. */
std::optional<std::string> finishChild (Child& child);

/** startChild then finishChild. */
std::optional<std::string> runInChild (const std::function<std::string()>& fn);

/** The user and group that tests drop to when they must not be root. */
inline constexpr uid_t unprivilegedUser = 65534;
inline constexpr gid_t unprivilegedGroup = 65534;

/** In a forked child: gives up root for the unprivileged user. False when that is refused. */
bool becomeUnprivileged();

/** The entries of a NUL-separated list such as /proc/<pid>/environ. */
std::vector<std::string> splitAtNul (const std::string& text);

}   // namespace testing_support
