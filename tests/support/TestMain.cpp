// Main of every test program: the program's data folder ($TAVLO_HOME) is a
// fresh temporary folder for each run, so no test touches a real one.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TempDir.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    tavlo::test::TempDir home;
    setenv("TAVLO_HOME", home.str().c_str(), 1);
    return RUN_ALL_TESTS();
}
