#include <QCoreApplication>

#include <gtest/gtest.h>

// Several pieces under test (local sockets, queued signals) need an
// application object and its event loop on the main thread.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
