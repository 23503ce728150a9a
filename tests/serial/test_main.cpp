// The receive thread hands its bytes to the main thread's event loop: the tests run on
// that thread, under an application object, and pump its events while they wait.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
