// Main of every window test program: a QApplication on Qt's offscreen
// platform (no display needed) and, as for every test program, a fresh
// temporary data folder ($TAVLO_HOME).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "TempDir.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    tavlo::test::TempDir home;
    setenv("TAVLO_HOME", home.str().c_str(), 1);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
