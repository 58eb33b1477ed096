#include <gtest/gtest.h>

#include <sys/stat.h>

// No JUCE message manager: the core needs none, and forked children stay single-threaded.
int main (int argc, char** argv)
{
    ::umask (022);   // the file modes the tests expect assume it
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
