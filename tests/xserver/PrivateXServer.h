#pragma once

#include <string>
#include <sys/types.h>

//==============================================================================
/** An X server (Xvfb) of this process's own, on a display number it picks itself (-displayfd),
    so no test ever talks to a server it did not start: not the one a developer works on, nor
    one that another test started and may stop at any moment.

    Starting it points DISPLAY at it and creates the atoms a window manager would have made
    (JUCE only looks them up when it makes a window). It ends with this object, or with the
    process however that ends.
*/
class PrivateXServer final
{
public:
    PrivateXServer();
    ~PrivateXServer();

    bool isRunning() const noexcept { return pid > 0; }

    /** Why it is not running: one line for the test's output. */
    const std::string& getError() const noexcept { return error; }

    /** ":<number>", what DISPLAY now holds. */
    const std::string& getDisplayName() const noexcept { return displayName; }

private:
    pid_t pid = -1;
    std::string error, displayName;

    PrivateXServer (const PrivateXServer&) = delete;
    PrivateXServer& operator= (const PrivateXServer&) = delete;
};
