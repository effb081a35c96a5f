/*
 * Checks the update feature layer by layer against a local HTTP server: three ways to fetch text,
 * the descriptor parser, the check that joins them, and the window that reports the result and
 * opens pages. A handler turns the requested path into a canned reply, so most tests choose an
 * outcome by address. UpdateInfo and g_settings outlive a single test, so the tests that depend on
 * them set them first. Elapsed time is often part of the expectation, with limits somewhat above
 * the configured timeouts. UrlCatcher is a QObject declared in a .cpp file, which is why the
 * generated moc file is included at the end.
 */
#include "app/CommandLine.h"
#include "app/ProcessObjects.h"
#include "tests/ModalAnswerer.h"
#include "tests/TestEnvironment.h"
#include "tests/TestHttpServer.h"
#include "ui/CLumvexDlg.h"
#include "update/HttpDownload.h"
#include "update/OpenUrl.h"
#include "update/UpdateCheck.h"
#include "update/UpdateDescriptor.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <thread>
#include <clocale>
#include <random>
#include <regex>

namespace {

using Reply = TestHttpServer::Reply;

// Runs the Qt event loop while it polls, because results queued for this thread are not delivered
// while it merely sleeps. The condition is tested before the clock, so one that already holds
// succeeds even with a timeout of 0. A timeout returns false instead of failing the test, so
// callers have to assert on the result.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 15000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // The 20 ms cap how long one burst of events may hold up the next look at the condition.
        // With nothing pending the call returns at once, so this loop spins rather than sleeps.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Short timeouts keep a stalled case to about a second. Fields not set here keep their defaults;
// tests that need a transfer limit or a deadline set it on the copy they get.
HttpOptions Quick()
{
    HttpOptions options;
    options.receiveTimeoutMs = 1000;
    options.connectTimeoutMs = 2000;
    return options;
}

TestHttpServer::Handler Routes()
{
    return [](const std::string& path) -> Reply {
        if (path == "/text") return TestHttpServer::Ok("first line\r\nsecond line");
        // The explicit length keeps the embedded zero: 6 + 1 + 5 = 12 bytes. Without it the string
        // would end at "before", and the tests could not tell whether a fetch cuts at the zero
        // byte.
        if (path == "/nul") return TestHttpServer::Ok(std::string("before\0after", 12));
        if (path == "/chunked") return TestHttpServer::Chunked("chunked body\n");
        if (path == "/empty") return TestHttpServer::Status(204, "No Content");
        if (path == "/missing") return TestHttpServer::Status(404, "Not Found", "not here");
        if (path == "/secret") return TestHttpServer::Status(401, "Unauthorized", std::string(120, 'x'));
        if (path == "/proxy") return TestHttpServer::Status(407, "Proxy Authentication Required", "proxy");
        // Same body as /upper and the same header but for the case of the charset, so a difference
        // in the fetched text can come only from that spelling.
        if (path == "/lower") return TestHttpServer::Ok("录像\n", "text/plain; charset=utf-8");
        if (path == "/upper") return TestHttpServer::Ok("录像\n", "text/plain; charset=UTF-8");
        // Announces 100 bytes and delivers the 4 of "part", so a client that trusts the length
        // waits for 96 more.
        if (path == "/stall") return {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart", 6000};
        if (path == "/moved") return {"HTTP/1.1 302 Found\r\nLocation: /text\r\nContent-Length: 0\r\n\r\n"};
        if (path == "/tofile") return {"HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n"};
        return TestHttpServer::Status(404, "Not Found");
    };
}

// GoogleTest builds a new fixture object for each test, so the server's request list starts empty
// and Requests().front() is the first request of the running test.
class DownloadTest : public IsolatedSettingsTest {
protected:
    TestHttpServer m_server{Routes()};
};

// Status and text are checked as a pair because neither implies the other: a chunked reply gives
// kFetchOk with no text, so a caller that looks at the status alone could take an empty string for
// a document.
TEST_F(DownloadTest, DirectFetchTakesOnlyA200WithALength)
{
    struct Case {
        std::string path;
        int32_t status;
        std::string text;
    };
    const Case cases[] = {
        {"/text", kFetchOk, "first line\r\nsecond line"},  // taken as it comes
        {"/nul", kFetchOk, "before"},
        {"/chunked", kFetchOk, ""},       // no Content-Length: success without text
        {"/empty", kFetchFailed, ""},
        {"/missing", kFetchFailed, ""},
        {"/secret", kFetchFailed, ""},    // drained, then left to the next method
        {"/proxy", kFetchFailed, ""},
        {"/moved", kFetchOk, "first line\r\nsecond line"},
        {"/tofile", kFetchFailed, ""},    // never follows a redirect off the web
    };
    for (const Case& c : cases) {
        // Starting from "old" proves that the output is always replaced. The rows with an empty
        // expectation would fail if a fetch returned early and left the caller's earlier text in
        // place.
        std::string text = "old";
        EXPECT_EQ(FetchTextDirect(text, m_server.Url(c.path), Quick()), c.status) << c.path;
        EXPECT_EQ(text, c.text) << c.path;
    }
}

TEST_F(DownloadTest, DirectFetchAddsTheSchemeAndLeavesPort443Alone)
{
    std::string text;
    EXPECT_EQ(FetchTextDirect(text, "127.0.0.1:" + std::to_string(m_server.Port()) + "/text", Quick()), kFetchOk);
    EXPECT_EQ(text, "first line\r\nsecond line");

    // Taken before the two port 443 calls, which must be turned down from the address alone: no
    // new request arrives, and 200 ms is well below the 2000 ms connect timeout.
    const size_t before = m_server.Requests().size();
    const auto started = std::chrono::steady_clock::now();
    // Port 443 is reached in two ways, implied by https here and written out after http in the
    // next call. Both give kFetchInvalidArgument, which a caller can tell from the kFetchFailed of
    // the malformed address below.
    EXPECT_EQ(FetchTextDirect(text, "https://127.0.0.1/update/lumvex.xml", Quick()), kFetchInvalidArgument);
    EXPECT_EQ(FetchTextDirect(text, "http://127.0.0.1:443/x", Quick()), kFetchInvalidArgument);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    EXPECT_EQ(m_server.Requests().size(), before);
    EXPECT_EQ(FetchTextDirect(text, "::not an address::", Quick()), kFetchFailed);

    // No cached answer, and no agent name.
    const std::string request = m_server.Requests().front();
    EXPECT_NE(request.find("Cache-Control: no-cache"), std::string::npos);
    EXPECT_EQ(request.find("User-Agent"), std::string::npos);
}

// Differs from the direct fetch in three ways: CRLF becomes a bare line feed and an unterminated
// last line gains one, a chunked body is delivered, and a 204 counts as success with empty text.
// So "first line\r\nsecond line" comes back as "first line\nsecond line\n".
TEST_F(DownloadTest, LineFetchEndsEveryLineWithALineFeed)
{
    struct Case {
        std::string path;
        int32_t status;
        std::string text;
    };
    const Case cases[] = {
        {"/text", kFetchOk, "first line\nsecond line\n"},
        {"/chunked", kFetchOk, "chunked body\n"},
        {"/empty", kFetchOk, ""},
        {"/missing", kFetchFailed, ""},
        {"/secret", kFetchFailed, ""},
    };
    for (const Case& c : cases) {
        std::string text = "old";
        EXPECT_EQ(FetchTextLines(m_server.Url(c.path), text, Quick()), c.status) << c.path;
        EXPECT_EQ(text, c.text) << c.path;
    }
    // The trailing \r\n pins the end of the header value, so an eleventh digit or any suffix would
    // not match.
    const std::regex agent(R"(User-Agent: 0\.\d{10}\r\n)");
    EXPECT_TRUE(std::regex_search(m_server.Requests().front(), agent)) << m_server.Requests().front();
}

TEST_F(DownloadTest, OnlyALowerCaseUtf8ContentTypeIsConverted)
{
    // In the plain C locale Chinese cannot be shown: converted text loses it.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied at once, since the string setlocale returns may be overwritten by the next call to
    // it.
    const std::string saved = previous ? previous : "C";
    // The locale belongs to the whole process. Only EXPECT checks stand between here and the
    // restoring call, because an ASSERT that failed would leave the function and let later tests
    // run in the C locale.
    std::setlocale(LC_ALL, "C");
    std::string lower;
    std::string upper;
    EXPECT_EQ(FetchTextLines(m_server.Url("/lower"), lower, Quick()), kFetchOk);
    EXPECT_EQ(FetchTextLines(m_server.Url("/upper"), upper, Quick()), kFetchOk);
    std::setlocale(LC_ALL, saved.c_str());
    // Each of the two characters, three bytes long in UTF-8, turns into one question mark, and the
    // line feed survives. Under the upper-case spelling the bytes pass through unchanged.
    EXPECT_EQ(lower, "??\n");
    EXPECT_EQ(upper, "录像\n");
    EXPECT_EQ(Utf8ToAnsi(nullptr), "");
}

// The receive timeout of 1000 ms has to end both fetches. They share one start time, so the second
// limit of 8 seconds covers the sum of the two.
TEST_F(DownloadTest, AStalledServerTimesOut)
{
    const auto started = std::chrono::steady_clock::now();
    std::string text;
    EXPECT_EQ(FetchTextDirect(text, m_server.Url("/stall"), Quick()), kFetchFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_EQ(FetchTextLines(m_server.Url("/stall"), text, Quick()), kFetchFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
}

TEST_F(DownloadTest, CachedFetchLeavesNoFileBehind)
{
    std::string text;
    EXPECT_TRUE(FetchTextCached(m_server.Url("/nul"), text, Quick()));
    EXPECT_EQ(text, "before");
    // The failing fetch runs second so that the directory check below covers both ways out,
    // success and failure.
    EXPECT_FALSE(FetchTextCached(m_server.Url("/missing"), text, Quick()));
    const QDir cache(QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME")) + QStringLiteral("/lumvex"));
    // A missing directory lists no files either, so without this check a wrong path would make the
    // next expectation pass for nothing.
    EXPECT_TRUE(cache.exists());
    EXPECT_TRUE(cache.entryList(QDir::Files).isEmpty()) << cache.entryList(QDir::Files).join(' ').toStdString();
}

// Servers that misbehave on purpose: every method of the download and the
// whole check stay bounded in memory (what is kept) and in time.
TEST(HostileServerTest, EveryMethodFailsWithinItsBoundsAndKeepsNothingLarge)
{
    const std::string megabyte(1 << 20, 'x');
    // Ignores the piece number and never returns an empty string, so the body has no end. It
    // refers to megabyte by reference, which holds because the servers live inside the loop below
    // and are gone before that string is.
    const auto endless = [&megabyte](int) { return megabyte; };
    struct Case {
        const char* name;
        Reply reply;
    };
    std::vector<Case> cases;
    cases.push_back({"an endless body", {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n", 0, 0, endless}});
    // Chunk sizes are hexadecimal: 0x100000 is 1,048,576, exactly the length of megabyte. Changing
    // one without the other would make the framing invalid and test something else.
    cases.push_back({"an endless chunked body",
                     {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n", 0, 0,
                      [&megabyte](int) { return "100000\r\n" + megabyte + "\r\n"; }}});
    // The announced length is honest: pieces 0 to 99 make 100 × 1,048,576 = 104,857,600 bytes. The
    // body is too large but otherwise well formed.
    cases.push_back({"a 100 MB body", {"HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\nConnection: close\r\n\r\n", 0, 0,
                                       [&megabyte](int piece) { return piece < 100 ? megabyte : std::string(); }}});
    // Contains no line feed at all, so a reader that checks its limit only at the end of a line
    // would gather the full 20 MB first.
    cases.push_back({"a 20 MB single line", {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n<version>", 0, 0,
                                             [&megabyte](int piece) { return piece < 20 ? megabyte : std::string(); }}});
    // At this rate 1000 bytes take 300 seconds, yet each gap stays under the 1000 ms receive
    // timeout. Only a limit on the transfer as a whole can end it.
    cases.push_back({"one byte every 300 ms", {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n", 0, 0,
                                               [](int) { return std::string("x"); }, 300}});
    for (const Case& c : cases) {
        // The handler refers to the current case, and the server is destroyed at the end of the
        // same iteration, so the reference stays valid for as long as requests can come in.
        TestHttpServer server([&c](const std::string&) { return c.reply; });
        HttpOptions options = Quick();
        options.transferTimeoutMs = 2000;
        const auto started = std::chrono::steady_clock::now();
        std::string text;
        // The cases fail for different reasons, size or time, so only the sign of the status is
        // checked. Text may remain after a failure, hence the size limit instead of an expected
        // empty string.
        EXPECT_LT(FetchTextDirect(text, server.Url("/lumvex.xml"), options), 0) << c.name;
        EXPECT_LE(text.size(), kMaxTextBytes) << c.name;
        EXPECT_LT(FetchTextLines(server.Url("/lumvex.xml"), text, options), 0) << c.name;
        EXPECT_LE(text.size(), kMaxTextBytes) << c.name;
        EXPECT_FALSE(FetchTextCached(server.Url("/lumvex.xml"), text, options)) << c.name;
        EXPECT_LE(text.size(), kMaxTextBytes) << c.name;
        // Three methods, each over within its two seconds however the server sends.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.name;
    }
}

TEST(HostileServerTest, TheWholeCheckEndsByItsDeadline)
{
    TestHttpServer server([](const std::string&) -> Reply {
        return {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n", 0, 0,
                [](int) { return std::string("x"); }, 300};
    });
    HttpOptions options = Quick();
    // A point in time, not a duration, so moving on to the next method or address does not start
    // it afresh. The 300 ms between bytes never trip the receive timeout of Quick(), so that
    // timeout cannot end the check early.
    options.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(RunUpdateCheck({server.Url("/a/lumvex.xml"), server.Url("/b/lumvex.xml")}, options), UR_FAILED);
    // Two addresses, three methods each, and all of it within the deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(HostileServerTest, ACancelledCheckEndsWithinASecond)
{
    TestHttpServer server([](const std::string&) -> Reply {
        return {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n", 0, 0,
                [](int) { return std::string("x"); }, 200};
    });
    std::atomic<bool> cancel{false};
    HttpOptions options;
    // The options hold only a pointer to the flag, so the flag must outlive the check; it does,
    // because the thread is joined before either goes out of scope.
    options.cancel = &cancel;
    std::thread check([&] { RunUpdateCheck({server.Url("/a/lumvex.xml"), server.Url("/b/lumvex.xml")}, options); });
    // Gives the check time to get into a transfer. At 200 ms a byte the body would take 200
    // seconds, so the check cannot have finished by itself when the flag is set.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto cancelled = std::chrono::steady_clock::now();
    cancel = true;
    // Nothing between the start of the thread and this join may leave the function: destroying a
    // thread that is still joinable terminates the whole program.
    check.join();
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::milliseconds(1500));
}

// The first row is the control, showing that a descriptor of this shape is accepted. The others
// exceed a limit by a single byte, in the version, in a plain element and in an attribute of a
// script entry.
TEST(HostileServerTest, ATextLongerThanAnyRealOneIsNoDescriptor)
{
    struct Case {
        std::string body;
        UpdateResult result;
    };
    const Case cases[] = {
        {"<version>2016</version>", UR_UP_TO_DATE},
        {"<version>" + std::string(kMaxVersionBytes + 1, '9') + "</version>", UR_FAILED},
        {"<version>2016</version><news>" + std::string(kMaxFieldBytes + 1, 'n') + "</news>", UR_FAILED},
        {"<version>2016</version><scripts><script name=\"a\" desc=\"" + std::string(kMaxFieldBytes + 1, 'd') +
             "\"></scripts>",
         UR_FAILED},
    };
    for (const Case& c : cases) {
        TestHttpServer server([&c](const std::string&) { return TestHttpServer::Ok(c.body); });
        // Planted before each check so that a rejected descriptor can be shown to leave the stored
        // record alone, even where its version element was itself valid.
        UpdateInfo.Modify([](UpdateInfoFields& fields) { fields.version = "kept"; });
        // Both addresses serve the same text, so the fallback cannot turn a rejected primary into
        // a success.
        EXPECT_EQ(RunUpdateCheck({server.Url("/lumvex.xml"), server.Url("/lumvex.xml")}, Quick()), c.result)
            << c.body.size();
        if (c.result == UR_FAILED) {
            EXPECT_EQ(UpdateInfo.Copy().version, "kept") << "nothing of a rejected descriptor is kept";
        }
    }
}

TEST(DescriptorTest, ParsingGrowsLinearlyWithTheEntries)
{
    // Entries without desc or ver make every search run to the end of the block.
    std::string text = "<scripts path=\"p\">";
    for (int entry = 0; entry < 300000; ++entry) {
        text += "<script name=\"n" + std::to_string(entry) + "\">";
    }
    text += "</scripts>";
    // Started after the text has been built, so that only the parsing is measured.
    const auto started = std::chrono::steady_clock::now();
    UpdateInfoFields fields;
    ParseUpdateDescriptor(text, fields);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(fields.scripts.size(), 300000u);
    EXPECT_EQ(fields.scripts.back().name, "n299999");
    // Quadratic parsing took seconds for half as many; linear takes a fraction of one.
    EXPECT_LT(took, std::chrono::seconds(3));
}

TEST(AgentNameTest, ZeroPointAndTenDigits)
{
    // The values are random, so one draw would prove little; twenty make a wrong digit count or a
    // bound that is off by one more likely to show.
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(std::regex_match(MakeAgentName(), std::regex(R"(0\.\d{10})")));
        // The bounds are given in reverse on purpose: either order must work, and both ends belong
        // to the range.
        const int value = RandomInRange(7, 3);
        EXPECT_GE(value, 3);
        EXPECT_LE(value, 7);
    }
    EXPECT_EQ(RandomInRange(5, 5), 5);
}

// An element starts at its exact opening tag and ends at the first closing tag of any name. In
// "a<b>c</b>d" the value therefore stops before "</b>" and loses the "d", while an attribute or
// the extra "2" in downurl2 keeps the opening tag from matching.
TEST(DescriptorTest, ElementsAreReadBySubstrings)
{
    struct Case {
        const char* what;
        std::string text;
        // A pointer to member lets each row name the field it checks, so one loop serves them all.
        std::string UpdateInfoFields::*field;
        std::string expected;
    };
    const Case cases[] = {
        {"blanks kept", "<version> 2016 </version>", &UpdateInfoFields::version, " 2016 "},
        {"ends at the first closing tag", "<name>a<b>c</b>d</name>", &UpdateInfoFields::name, "a<b>c"},
        {"no closing tag anywhere", "<bbs>http://x", &UpdateInfoFields::bbs, "earlier"},
        {"inside the scripts block", "<scripts><help>h</help></scripts>", &UpdateInfoFields::help, "h"},
        {"missing element", "<version>1</version>", &UpdateInfoFields::help, "earlier"},
        {"attributes are not recognised", "<name id=\"1\">n</name>", &UpdateInfoFields::name, "earlier"},
        {"downurl2 is its own element", "<downurl2>two</downurl2>", &UpdateInfoFields::downurl, "earlier"},
        {"first occurrence", "<ad>1</ad><ad>2</ad>", &UpdateInfoFields::ad, "1"},
    };
    for (const Case& c : cases) {
        UpdateInfoFields info;
        // An element that is not found leaves its field untouched, so a record that is used again
        // carries earlier values along. Callers that need a clean result must start from an empty
        // record.
        info.*c.field = "earlier";
        ParseUpdateDescriptor(c.text, info);
        EXPECT_EQ(info.*c.field, c.expected) << c.what;
    }
}

TEST(DescriptorTest, ScriptsBlockGivesPathRootsAndEntries)
{
    // One record goes through all the parses below, because what survives from one to the next is
    // part of the contract: a text without a scripts block keeps path and root, while a block
    // without a path sets the path to ".\".
    UpdateInfoFields info;
    info.path = "kept";
    info.root = "kept";
    ParseUpdateDescriptor("<version>2016</version>", info);
    EXPECT_TRUE(info.scripts.empty());
    EXPECT_EQ(info.path, "kept") << "no block leaves path and roots alone";

    ParseUpdateDescriptor(
        "<scripts path=\" C:/tools \" root=\" R/ \" root2=\"S/\">"
        "<script name=\"a\" ver=\"1\"/><script name=\"b\" ver=\"2\"/></scripts>",
        info);
    // The path is trimmed, its slashes are turned and a closing backslash is added. The root is
    // only trimmed, then put in front of name and ".txt", which gives "R/a.txt" below.
    EXPECT_EQ(info.path, "C:\\tools\\");
    EXPECT_EQ(info.root, "R/") << "trimmed, not normalised";
    ASSERT_EQ(info.scripts.size(), 2u);
    EXPECT_EQ(info.scripts[0].rootFile, "R/a.txt");
    EXPECT_EQ(info.scripts[1].rootFile, "R/b.txt");
    EXPECT_EQ(info.scripts[1].root2File, "S/b.txt");
    EXPECT_EQ(info.scripts[0].desc, "a") << "no desc anywhere after it: a copy of the name";
    EXPECT_EQ(info.scripts[1].file, "b.txt");
    EXPECT_EQ(info.scripts[1].ver, "2");

    // The key searches are not bounded by the entry: one without desc takes a
    // later entry's desc, and its version from there on.
    ParseUpdateDescriptor(
        "<scripts><script name=\"a\" ver=\"1\"/><script name=\"b\" desc=\"Bee\" ver=\"2\"/></scripts>", info);
    // Only one entry comes out of two. The first takes "Bee" and then "2" from the second, and
    // reading goes on behind them, where no further script starts.
    ASSERT_EQ(info.scripts.size(), 1u);
    EXPECT_EQ(info.scripts[0].name, "a");
    EXPECT_EQ(info.scripts[0].desc, "Bee");
    EXPECT_EQ(info.scripts[0].ver, "2");

    ParseUpdateDescriptor("<scripts><script name=\"x\" ver=\"3\"/></scripts>", info);
    EXPECT_EQ(info.path, ".\\");
    ASSERT_EQ(info.scripts.size(), 1u) << "the list is rebuilt on every read";
    EXPECT_EQ(info.scripts[0].desc, "x");

    ParseUpdateDescriptor("<scripts path=\"unclosed ><script name=\"y\" ver=\"4\"/></scripts>", info);
    // The final backslash is not part of the text read: the value is "unclosed ><script name=",
    // and the folder rule then adds the separator.
    EXPECT_EQ(info.path, "unclosed ><script name=\\") << "the value runs to the next quote";

    ParseUpdateDescriptor("<scripts><script name=\"open ver=\"5</scripts>", info);
    // With both quotes left open, the content of an entry is not laid down, only that one script
    // tag yields no more than one entry.
    EXPECT_LE(info.scripts.size(), 1u);
}

// Strings shorter than two characters stay as they are. Longer ones get backslashes and end in
// one, which is not doubled: "//" becomes two backslashes and gains no third.
TEST(DescriptorTest, FolderPathsAreNormalised)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"a", "a"}, {"ab", "ab\\"}, {"C:/tools", "C:\\tools\\"}, {"C:\\x\\", "C:\\x\\"}, {"//", "\\\\"}};
    // Taken by value, not by reference, since the function changes its argument in place and the
    // table is const.
    for (auto [input, expected] : cases) {
        NormalizeFolderPath(input);
        EXPECT_EQ(input, expected);
    }
}

TEST(DescriptorTest, AnyTextIsReadWithoutCrashOrHang)
{
    const std::string sample =
        "<name>Lumvex</name><version>2017</version><downurl>http://x/d</downurl><help>h</help><bbs>b</bbs>"
        "<scripts path=\"p/q\" root=\"r/\" root2=\"s/\"><script name=\"a\" desc=\"A\" ver=\"1\"/>"
        "<script name=\"b\" ver=\"2\"/></scripts>";
    // The fixed seed makes each run produce the same texts, so a failing round can be repeated.
    std::mt19937 random(20161);
    const std::string alphabet = "<>/\"= scriptnamedescverpathroot2x\n";
    // Runs from the empty text to the whole sample, which covers a download cut off inside any
    // tag, attribute or quoted value. The sample has two scripts, so no prefix may yield more.
    for (size_t cut = 0; cut <= sample.size(); ++cut) {
        UpdateInfoFields info;
        ParseUpdateDescriptor(sample.substr(0, cut), info);
        EXPECT_LE(info.scripts.size(), 2u);
    }
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const size_t length = random() % 200;
        for (size_t i = 0; i < length; ++i) {
            // One character in four is an arbitrary byte, zero included; the rest come from the
            // letters and signs of the format, so that brackets and quotes turn up often enough to
            // reach the parser's branches.
            text += (random() % 4 == 0) ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()];
        }
        // Random letters would hardly ever spell the start of a block, so every second round gets
        // one, at any position from the front to the very end.
        if (round % 2 == 0) {
            text.insert(random() % (text.size() + 1), "<scripts");
        }
        UpdateInfoFields info;
        ParseUpdateDescriptor(text, info);
        // A loose limit that still catches a parser which adds entries without moving forward in
        // the text.
        EXPECT_LE(info.scripts.size(), text.size());
    }
}

class UpdateCheckTest : public IsolatedSettingsTest {
protected:
    void SetUp() override
    {
        IsolatedSettingsTest::SetUp();
        // The record is shared by the process and the parser leaves missing elements alone, so
        // values from an earlier test would otherwise pass for results of this one.
        UpdateInfo.Modify([](UpdateInfoFields& fields) { fields = UpdateInfoFields{}; });
    }
    std::string m_version = "2016";
    // The handler reads the fixture's members when a request arrives, so a test changes the next
    // reply by assigning m_version or m_downurl before it starts a check.
    TestHttpServer m_server{[this](const std::string& path) -> Reply {
        if (path == "/update/lumvex.xml") {
            return TestHttpServer::Ok("<version>" + m_version + "</version><downurl>" + m_downurl +
                                      "</downurl><bbs>http://127.0.0.1/blog</bbs>");
        }
        if (path == "/slow/lumvex.xml") {
            Reply reply = TestHttpServer::Ok("<version>2016</version>");
            // Long enough for a second click to fall into the running check, yet below the 1000 ms
            // receive timeout of Quick().
            reply.delayMs = 700;
            return reply;
        }
        if (path == "/blank/lumvex.xml") {
            return TestHttpServer::Ok("");
        }
        return TestHttpServer::Status(404, "Not Found");
    }};
    std::string m_downurl = "http://127.0.0.1/download";
};

TEST_F(UpdateCheckTest, PrimaryThenFallbackThenTheVersionTest)
{
    struct Case {
        std::string primary;
        std::string fallback;
        std::string version;
        UpdateResult result;
    };
    const Case cases[] = {
        {"/update/lumvex.xml", "/none", "2016", UR_UP_TO_DATE},
        {"/none/lumvex.xml", "/update/lumvex.xml", "2016", UR_UP_TO_DATE},
        {"/none/lumvex.xml", "/update/lumvex.xml", "2015", UR_NEWER},   // older counts as other
        {"/update/lumvex.xml", "/none", " 2016", UR_NEWER},              // byte for byte
        {"/update/lumvex.xml", "/none", "", UR_NEWER},
        {"/none/lumvex.xml", "/none2/lumvex.xml", "2016", UR_FAILED},
        {"/blank/lumvex.xml", "/none", "2016", UR_FAILED},               // an empty text reads nothing
    };
    for (const Case& c : cases) {
        m_version = c.version;
        // Cleared for every row, so that a version stored by the row before cannot influence or
        // hide the outcome of this one.
        UpdateInfo.Modify([](UpdateInfoFields& fields) { fields.version.clear(); });
        EXPECT_EQ(RunUpdateCheck({m_server.Url(c.primary), m_server.Url(c.fallback)}, Quick()), c.result)
            << c.primary << " " << c.version;
    }
    // The last two rows fail, so the value found here was stored by an earlier row and has
    // survived two failed checks.
    EXPECT_EQ(UpdateInfo.Copy().bbs, "http://127.0.0.1/blog");
}

// Stands in for the browser. QDesktopServices calls a handler by object and slot name, which is
// why this has to be a QObject with a slot.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> opened;
public slots:
    void Open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};

TEST_F(UpdateCheckTest, TheWindowTellsTheUserAndOpensOnlyWebPages)
{
    UrlCatcher catcher;
    // Removes the handlers on every way out, including a failed ASSERT, so that none is left
    // pointing at a destroyed catcher. It is declared after the catcher and therefore destroyed
    // before it.
    struct Handlers {
        explicit Handlers(UrlCatcher* catcher)
        {
            // The unwanted schemes are registered too: an attempt to open one is then recorded in
            // the catcher and can be counted, instead of reaching the desktop unnoticed.
            for (const char* scheme : kSchemes) {
                QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), catcher, "Open");
            }
        }
        ~Handlers()
        {
            for (const char* scheme : kSchemes) {
                QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
            }
        }
        // Member initialisers run before the constructor's body, so the loop above can already use
        // the array although it is declared last.
        const char* kSchemes[4] = {"http", "https", "file", "javascript"};
    } handlers(&catcher);
    g_settings.WriteString("update", "primary", m_server.Url("/update/lumvex.xml"));
    g_settings.WriteString("update", "fallback", m_server.Url("/none"));
    g_settings.WriteInt("main", "ssdevdlg", 0);
    g_settings.Load();
    CLumvexDlg window{CommandLine{}};
    window.OnInitDialog();

    m_version = "2016";
    {
        ModalAnswerer boxes;
        window.OnCheckUpdate();
        // The click returns while the check is still running. Its result reaches the window
        // through the event loop, which this wait keeps going.
        ASSERT_TRUE(WaitFor([&] { return !window.UpdateCheckRunning(); }));
        EXPECT_EQ(window.PaneText(0).toStdString(), "当前版本已经是最新!");
        QMessageBox* box = nullptr;
        // The assignment inside the condition is deliberate: the wait ends once the box exists,
        // and box then points to it. It is looked up by object name and closed by hand below.
        ASSERT_TRUE(WaitFor([&] { return (box = window.findChild<QMessageBox*>(QStringLiteral("upToDateBox"))); }));
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        EXPECT_EQ(box->text().toStdString(), "当前版本已经是最新!");
        box->close();
    }
    m_version = "2017";
    {
        ModalAnswerer boxes;
        window.OnCheckUpdate();
        ASSERT_TRUE(WaitFor([&] { return !window.UpdateCheckRunning(); }));
        // The answerer is new in this block, so its list holds only the boxes of this check. The
        // address expected afterwards is the downurl of the served descriptor.
        ASSERT_EQ(boxes.Texts().size(), 1u);
        EXPECT_EQ(boxes.Texts()[0], "发现有更新的版本，请到官网下载最新版本!");
        EXPECT_EQ(boxes.Icons()[0], QMessageBox::Information);
        ASSERT_EQ(catcher.opened.size(), 1u);
        EXPECT_EQ(catcher.opened[0], "http://127.0.0.1/download");
    }
    // The version is still "2017", so the check again finds a newer one and has a page to open;
    // the count staying at 1 shows that this address was held back.
    m_downurl = "file:///etc/passwd";
    {
        ModalAnswerer boxes;
        window.OnCheckUpdate();
        ASSERT_TRUE(WaitFor([&] { return !window.UpdateCheckRunning(); }));
        EXPECT_EQ(catcher.opened.size(), 1u) << "a file address from the network is never opened";
    }
    // Written without another Load(), so the new address has to reach the next check while the
    // window stays open.
    g_settings.WriteString("update", "primary", m_server.Url("/none/lumvex.xml"));
    window.OnCheckUpdate();
    ASSERT_TRUE(WaitFor([&] { return !window.UpdateCheckRunning(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(window.PaneText(0).toStdString(), "无法获取最新版本信息，可能是以下原因导致： 1.网络连接断开； "
                                                "2.防火墙阻止了本软件，请允许本软件访问网络； 3.杀软误报，请让杀软放行本软件；");

    // A second click while a check runs starts nothing.
    g_settings.WriteString("update", "primary", m_server.Url("/slow/lumvex.xml"));
    // The server has already seen the earlier checks, so only requests from this index on are
    // counted.
    const size_t before = m_server.Requests().size();
    window.OnCheckUpdate();
    window.OnCheckUpdate();
    ASSERT_TRUE(WaitFor([&] { return !window.UpdateCheckRunning(); }));
    size_t slow = 0;
    for (size_t i = before; i < m_server.Requests().size(); ++i) {
        slow += m_server.Requests()[i].find("/slow/") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(slow, 1u);

    // The blog page, from the descriptor. A page the user asks for goes to the
    // desktop's opener, whose answer is awaited: it tells when no browser took it.
    const QString bin = QString::fromStdString(TempPath("bin"));
    QDir().mkpath(bin);
    QFile opener(bin + QStringLiteral("/xdg-open"));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    // The script writes its first argument to a file without a line feed, so the content can be
    // compared byte for byte with the address.
    opener.write(("#!/bin/sh\nprintf '%s' \"$1\" > '" + TempPath("opened") + "'\n").c_str());
    opener.close();
    opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // The search path now holds nothing but this directory, so the desktop's real opener cannot be
    // found. The script still runs because its interpreter is given by absolute path.
    qputenv("PATH", bin.toUtf8());
    window.Action(32795)->trigger();
    QFile opened(QString::fromStdString(TempPath("opened")));
    // The shell creates the file before printf fills it, so existence alone could be seen too
    // early. The result is kept in a variable so that PATH is restored before an ASSERT can leave
    // the test.
    const bool ran = WaitFor([&] { return opened.exists() && opened.size() > 0; });
    qputenv("PATH", path);
    ASSERT_TRUE(ran);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    EXPECT_EQ(opened.readAll().toStdString(), "http://127.0.0.1/blog");
    // This page went through the external opener, so the URL handlers must not have seen it.
    EXPECT_EQ(catcher.opened.size(), 1u) << "nothing else was opened";
}

TEST(OpenUrlTest, OnlyWebAndMailAddressesOpen)
{
    const std::pair<const char*, bool> cases[] = {
        {"http://www.example.com/help/lumvex.html", true}, {"https://example.com", true},
        {"mailto:someone@example.com", true},              {"", false},
        {"file:///etc/passwd", false},                     {"javascript:alert(1)", false},
        {"www.example.com", false},                        {"http://", false},
        {"smb://server/share", false},
    };
    for (const auto& [address, openable] : cases) {
        EXPECT_EQ(IsOpenableWebAddress(address), openable) << address;
    }
}

// The address takes the place of %u or %U, or goes at the end if neither is there. Other codes
// such as %i are dropped, and so is what follows the address, as with --new-window. The blank in
// the address does not split it, because the result is a list of arguments. An empty template or
// an unclosed quote gives no command.
TEST(OpenUrlTest, BrowserArgumentsFromTheExecTemplate)
{
    struct Case {
        const char* exec;
        std::vector<std::string> arguments;
    };
    const std::string url = "http://example.com/a b";
    const Case cases[] = {
        {"firefox %u", {"firefox", url}},
        {"/usr/bin/chromium \"%U\" --new-window", {"/usr/bin/chromium", url}},
        {"\"/opt/My Browser/run\" --private %u", {"/opt/My Browser/run", "--private", url}},
        {"browser", {"browser", url}},
        {"browser --class=x %i %u", {"browser", "--class=x", url}},
    };
    for (const Case& c : cases) {
        const auto arguments = BrowserCommand(c.exec, url);
        ASSERT_TRUE(arguments.has_value()) << c.exec;
        EXPECT_EQ(*arguments, c.arguments) << c.exec;
    }
    EXPECT_FALSE(BrowserCommand("", url).has_value());
    EXPECT_FALSE(BrowserCommand("\"unclosed %u", url).has_value());
}

}  // namespace

#include "update_test.moc"
