#pragma once

#include <sys/types.h>

/** Starts Xvfb on a display number it picks itself, points DISPLAY at it and creates the atoms
    a window manager would have made (JUCE only looks them up when it makes a window). The
    server ends with this process, however that ends. Returns its process id, or -1. */
pid_t startPrivateXServer();

/** Stops a server startPrivateXServer started and waits for it. */
void stopPrivateXServer (pid_t server);
