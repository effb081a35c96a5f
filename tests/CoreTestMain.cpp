#include <QCoreApplication>

#include <gtest/gtest.h>

// Engine tests need an application object for the calls workers make into
// the main thread, and no display.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
