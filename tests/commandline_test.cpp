#include "app/CommandLine.h"
#include "app/DeleteFileThread.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

using Mode = CommandLine::Mode;

TEST(CommandLineTest, ArgumentsChooseTheMode)
{
    struct Case {
        std::vector<std::string> arguments;
        Mode mode;
        std::string deletePath;
    };
    const Case cases[] = {
        {{}, Mode::Plain, ""},
        {{"/auto"}, Mode::Auto, ""},
        {{"/AUTO"}, Mode::Auto, ""},
        {{"/Auto", "more", "args"}, Mode::Auto, ""},
        {{"DELETE", "/tmp/a b.avi"}, Mode::Delete, "/tmp/a b.avi"},
        {{"delete", "/tmp/x", "/auto"}, Mode::Delete, "/tmp/x"},
        {{"delete"}, Mode::Plain, ""},
        {{"task"}, Mode::Plain, ""},
        {{"TASK", "/auto"}, Mode::Plain, ""},
        {{"auto"}, Mode::Plain, ""},
        {{"--whatever"}, Mode::Plain, ""},
        {{"--help"}, Mode::Help, ""},
        {{"--version"}, Mode::Version, ""},
        {{"--list-cameras"}, Mode::ListCameras, ""},
        {{"--headless"}, Mode::Headless, ""},
        {{"/auto", "--headless"}, Mode::Auto, ""},
    };
    for (const Case& c : cases) {
        const CommandLine parsed = ParseCommandLine(c.arguments);
        std::string joined;
        for (const auto& argument : c.arguments) {
            joined += argument + ' ';
        }
        EXPECT_EQ(parsed.mode, c.mode) << joined;
        EXPECT_EQ(parsed.deletePath, c.deletePath) << joined;
    }
}

bool Exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

TEST(DeleteFileThreadTest, RemovesTheFile)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("old.avi")).toStdString();
    std::ofstream(path) << "x";
    DeleteFileThread deleter(path, std::chrono::milliseconds(20));
    for (int i = 0; i < 200 && !deleter.Finished(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(deleter.Finished());
    EXPECT_FALSE(Exists(path));
}

TEST(DeleteFileThreadTest, RetriesWhileTheFileCannotBeRemoved)
{
    // A non-empty folder cannot be removed but still exists: the thread keeps
    // trying until the obstacle is gone.
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("busy")).toStdString();
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    const std::string inner = path + "/inner";
    std::ofstream(inner) << "x";

    DeleteFileThread deleter(path, std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_FALSE(deleter.Finished());
    EXPECT_TRUE(Exists(path));

    std::remove(inner.c_str());
    for (int i = 0; i < 200 && !deleter.Finished(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(deleter.Finished());
    EXPECT_FALSE(Exists(path));
}

TEST(DeleteFileThreadTest, AMissingFileEndsAtOnce)
{
    DeleteFileThread deleter("/nonexistent/lumvex/file", std::chrono::milliseconds(1000));
    for (int i = 0; i < 100 && !deleter.Finished(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(deleter.Finished());
}

TEST(DeleteFileThreadTest, StopsWhenTheProcessEnds)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("busy")).toStdString();
    ::mkdir(path.c_str(), 0755);
    std::ofstream(path + "/inner") << "x";
    const auto started = std::chrono::steady_clock::now();
    {
        DeleteFileThread deleter(path, std::chrono::milliseconds(60000));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
