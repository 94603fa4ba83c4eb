/*
 * Tests the update check, from the text it reads to the thread it reports on. A check takes a web
 * base from an override file, builds the request address, follows redirects itself, reads the
 * reply as JSON and fills an UpdateStatus, whose pop-up flag also depends on a settings file. It
 * returns 0 once a reply has been taken, even one that offers nothing, and -1 when it fails or has
 * no web base, leaving the status as it was. Tables cover the text rules; the check runs first
 * against scripted replies, then over sockets to a loopback server. Listeners are registered for
 * the whole process, so a test that adds them must remove them again.
 */
#include "Updater.h"
#include "HostileFiles.h"
#include "LoopbackServer.h"
#include "PluginTestSupport.h"
#include "SettingsFile.h"
#include "UpdateAnswer.h"
#include "UpdateButtonListener.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <deque>

using plugintest::everyHostileKind;
using plugintest::Hostile;
using plugintest::LogCapture;
using plugintest::LoopbackServer;
using plugintest::makeHostile;
using plugintest::standing;
using plugintest::TemporaryFolder;

namespace
{
// Passes the body by pointer and length, as the reader takes it. An empty optional means the body
// was refused as a whole, while a member of the wrong type still gives an answer.
std::optional<UpdateAnswer> readAnswer(const std::string& body)
{
    return UpdateAnswer::read(body.data(), body.size());
}

TEST(UpdateAnswer, ReadsTheServiceMembersAndRefusesWhatIsNoObject)
{
    struct Case
    {
        const char* body;
        bool isAnswer;
        bool isNewest;
        int version;
        const char* url;
    };
    // The members are read leniently. A missing or empty "is_newest" counts as current, so an
    // unclear reply offers no update, while "no" or an object there counts as not newest. A
    // version is cut to a whole number (3300.9 gives 3300), read from the leading digits of a
    // string ("3302 beta" gives 3302), held at INT_MAX when too large (1e12), and 0 when it is
    // missing or an array.
    const Case cases[] = {
        {R"({"is_newest":"false","version":3300,"download_url":"https://zavu.example/get"})", true, false,
         3300, "https://zavu.example/get"},
        {R"({"is_newest":false,"version":"3301"})", true, false, 3301, ""},
        {R"({"is_newest":0,"version":3300.9})", true, false, 3300, ""},
        {R"({"is_newest":"no","version":"3302 beta"})", true, false, 3302, ""},
        {R"({"is_newest":"false","version":1e12})", true, false, INT_MAX, ""},
        {R"({"is_newest":"false","version":"99999999999999999999"})", true, false, INT_MAX, ""},
        {R"({"is_newest":"false","version":[3300],"download_url":42})", true, false, 0, ""},
        {R"({"is_newest":{"a":1}})", true, false, 0, ""},
        // This build is current.
        {R"({"is_newest":true,"version":3300})", true, true, 3300, ""},
        {R"({"is_newest":"true"})", true, true, 0, ""},
        {R"({"is_newest":"1"})", true, true, 0, ""},
        {R"({"is_newest":1})", true, true, 0, ""},
        {R"({"is_newest":""})", true, true, 0, ""},
        {R"({"other":"member"})", true, true, 0, ""},
        // No answer at all.
        {R"([{"is_newest":"false"}])", false, false, 0, ""},
        {R"("is_newest")", false, false, 0, ""},
        {"3300", false, false, 0, ""},
        {"<html>Service unavailable</html>", false, false, 0, ""},
        {"", false, false, 0, ""},
        {"{\"is_newest\":\"\xff\"}", false, false, 0, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.body);
        const auto answer = readAnswer(c.body);
        // This has to be an ASSERT: it stops the test before an answer that is not there is
        // dereferenced below. The rows that expect no answer then go on to the next row.
        ASSERT_EQ(answer.has_value(), c.isAnswer);
        if (!answer)
            continue;
        EXPECT_EQ(answer->isNewest, c.isNewest);
        EXPECT_EQ(answer->version, c.version);
        EXPECT_EQ(answer->downloadUrl, juce::String(c.url));
    }
}

TEST(UpdateAnswer, AnAnswerNestedTooDeepForTheReaderIsNone)
{
    // A service (or anything posing as one) could send a body that is nothing but brackets; the
    // recursive JSON reader must never see it.
    const std::string deep = "{\"a\":" + std::string(60000, '[') + std::string(60000, ']') + "}";
    // The brackets pair up, so the 120006 bytes are well-formed JSON and a refusal cannot come
    // from a syntax error.
    EXPECT_FALSE(readAnswer(deep).has_value());
}

// Leading blanks and a sign are accepted, and reading stops at the first character that is no
// digit: "3300x" gives 3300 and "x3300" gives 0. Values out of range stop at the limits of int
// instead of wrapping, so 2147483648, one more than INT_MAX, gives INT_MAX.
TEST(UpdateAnswer, SettingsVersionsReadLikeTheCLibrary)
{
    const std::pair<const char*, int> cases[] = {
        {"", 0},
        {"3300", 3300},
        {"  3300", 3300},
        {"+7", 7},
        {"-12", -12},
        {"3300x", 3300},
        {"x3300", 0},
        {"2147483648", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(UpdateAnswer::readVersion(juce::String(text)), expected) << text;
}

TEST(UpdateAddress, WebBaseFromTheOverrideText)
{
    // The second text is the base expected, and an empty one means that there is nothing to ask.
    // Blanks around the text are trimmed but blanks inside it refuse it, a missing scheme becomes
    // https, and the result ends in a slash because the request path is appended straight to it.
    const std::pair<const char*, const char*> cases[] = {
        {"updates.zavu.example", "https://updates.zavu.example/"},
        {"  https://updates.zavu.example/base \n", "https://updates.zavu.example/base/"},
        {"https://updates.zavu.example:8443", "https://updates.zavu.example:8443/"},
        // A plain-HTTP text is not turned into "https://http://...": it is asked over https...
        {"http://updates.zavu.example", "https://updates.zavu.example/"},
        {"HTTP://updates.zavu.example/x/", "https://updates.zavu.example/x/"},
        {"http://127.0.0.1.zavu.example", "https://127.0.0.1.zavu.example/"},
        // ... unless it names this machine.
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
        {"http://localhost:8080/service/", "http://localhost:8080/service/"},
        {"http://[::1]:8080", "http://[::1]:8080/"},
        // Only exactly those hosts.
        {"http://127.0.0.2:8080", "https://127.0.0.2:8080/"},
        {"http://localhost.zavu.example", "https://localhost.zavu.example/"},
        // Nothing to ask.
        {"http://[::1]evil.example/", ""},
        {"https://[::1]evil.example/", ""},
        {"http://[::1]@evil.example/", ""},
        {"https://updates.zavu.example:port/", ""},
        {"", ""},
        {" \n\t", ""},
        {"updates.zavu.example/a b", ""},
        {"updates.zavu.example\nsecond line", ""},
        {"ftp://updates.zavu.example", ""},
        {"file:///etc/passwd", ""},
        {"https://", ""},
        {"https:///path", ""},
        {"https://updates.zavu.example/?query", ""},
    };
    // The length goes in separately because the text need not end at its first zero byte. The loop
    // below relies on that: its second text is 22 bytes long, 20 for the host, a zero byte and an
    // "x", and must be refused instead of being read as the host alone.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(UpdateAddress::webBaseFromOverride(text, std::strlen(text)), juce::String(expected))
            << text;
    // Bytes that are no printable ASCII name no address, wherever they stand.
    for (const std::string& text :
         {std::string("updates.zavu.example/\xc3"), std::string("updates.zavu.example\0x", 22),
          std::string("\xbb\xbfupdates.zavu.example")})
        EXPECT_EQ(UpdateAddress::webBaseFromOverride(text.data(), text.size()), "");
    // A complete UTF-8 byte-order mark (EF BB BF) at the start is dropped and the line end
    // trimmed. The two bytes BB BF without the EF, in the loop above, are no mark and refuse the
    // text.
    const std::string marked = "\xef\xbb\xbfupdates.zavu.example\r\n";
    EXPECT_EQ(UpdateAddress::webBaseFromOverride(marked.data(), marked.size()),
              "https://updates.zavu.example/");
}

// Stricter than the web base: plain HTTP is refused even for this machine, and nothing is trimmed
// or rewritten, so the address is either offered as it stands or not at all. The scheme is matched
// without regard to case and a host must follow it.
TEST(UpdateAddress, OnlyHttpsDownloadsAreOffered)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://zavu.example/download/PV-TOLLIS", true},
        {"HTTPS://zavu.example/d", true},
        {"http://zavu.example/d", false},
        {"http://127.0.0.1/d", false},
        {"ftp://zavu.example/d", false},
        {"javascript:alert(1)", false},
        {"file:///home/user/x", false},
        {"https://", false},
        {"https:///x", false},
        {"https://[::1]evil.example/d", false},
        {"https://zavu.example/a b", false},
        {"https://zavu.example/\n--option", false},
        {"-https://zavu.example", false},
        {"", false},
    };
    for (const auto& [address, offered] : cases)
        EXPECT_EQ(UpdateAddress::isOfferedDownload(address), offered) << address;
}

TEST(UpdateAddress, RedirectsAreFollowedOnlyToHttps)
{
    struct Case
    {
        const char *current, *location, *target;
    };
    const Case cases[] = {
        {"https://a.example/api", "https://b.example/api2", "https://b.example/api2"},
        {"https://a.example/api", "  https://b.example/x  ", "https://b.example/x"},
        {"https://a.example:8443/api?x=1", "/moved?y=2", "https://a.example:8443/moved?y=2"},
        {"https://a.example/api", "//b.example/api", "https://b.example/api"},
        {"https://a.example/api", "http://b.example/api", ""},
        {"https://a.example/api", "relative/path", ""},
        {"https://a.example/api", "", ""},
        {"https://a.example/api", "ftp://b.example/", ""},
        {"http://127.0.0.1:9/api", "/moved", ""},
        {"http://127.0.0.1:9/api", "http://127.0.0.1:9/moved", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateAddress::redirectTarget(c.current, c.location), juce::String(c.target))
            << c.current << " -> " << c.location;
}

TEST(Updater, TheRequestAsksForThisBuildOnLinux)
{
    // The true passed to toString includes the query parameters in the text; without it the
    // version, os and sku would not be compared.
    EXPECT_EQ(Updater::requestAddress("https://zavu.example/").toString(true),
              "https://zavu.example/api/delivery/product_update?version=3232&os=linux&sku=PV-TOLLIS");
    // Parameters are encoded.
    EXPECT_EQ(Updater::requestAddress("https://zavu.example/a%20b/").toString(true),
              "https://zavu.example/a%20b/api/delivery/product_update?version=3232&os=linux&sku=PV-TOLLIS");
}

// Answers from a list, recording what it was asked.
class ScriptedHttp final : public IUpdateHttp
{
public:
    // One scripted reply. Status 0 stands for a request that got no answer, and an empty location
    // for a reply without a Location header.
    struct Reply
    {
        int status;
        std::string body;
        juce::String location;
    };
    // The parameter hides the member of the same name, so the move takes from the parameter into
    // the member.
    explicit ScriptedHttp(std::deque<Reply> replies) : replies(std::move(replies)) {}

    UpdateHttpAnswer get(const juce::URL& address, const juce::String& headers) override
    {
        // Recorded before the script is looked at, so a request beyond the end of the list still
        // shows up in the count. The address and its headers are added together, which keeps the
        // two arrays at the same index for one request.
        asked.add(address.toString(true));
        askedHeaders.add(headers);
        UpdateHttpAnswer answer;
        if (replies.empty())
            return answer;
        const auto reply = replies.front();
        replies.pop_front();
        answer.status = reply.status;
        answer.body.append(reply.body.data(), reply.body.size());
        // The header is left out altogether when there is no location, which is what the test of a
        // 303 without a target needs.
        if (reply.location.isNotEmpty())
            answer.headers.set("Location", reply.location);
        return answer;
    }
    // Nothing to interrupt: get() returns at once and never waits.
    void cancel() override {}

    std::deque<Reply> replies;
    juce::StringArray asked, askedHeaders;
};

// An offer the check accepts in full: not newest, a version above the 3232 the request names, and
// an https download. Tests of refused cases use it as well, so that a reply taken by mistake would
// change the status visibly.
constexpr const char* update3300 =
    R"({"is_newest":"false","version":3300,"download_url":"https://zavu.example/get/PV-TOLLIS"})";

// A check over files in a folder of its own.
struct CheckFiles
{
    // The folder has to be declared before the setup, because members are initialised in that
    // order and the paths of the setup are built from it.
    TemporaryFolder folder;
    Updater::Setup setup{folder / "home/PV-TOLLIS.settings", folder / "config/ZAVU/PV-TOLLIS.settings"};

    CheckFiles(const juce::String& webBase = "updates.zavu.example")
    {
        // An empty text makes no override file, while a text of blanks makes one with blanks in
        // it. The settings file and its folder are not made here, so a test starts with no stored
        // choice, and one that writes the file directly has to create its folder first.
        if (webBase.isNotEmpty())
        {
            setup.webBaseFile.getParentDirectory().createDirectory();
            setup.webBaseFile.replaceWithText(webBase);
        }
    }
};

// Outputs the check must leave alone when it fails.
UpdateStatus untouched()
{
    // Each value differs from what a default status or a scripted reply would put there, so a
    // single assignment by a failing check is caught by expectUntouched().
    UpdateStatus status;
    status.updateAvailable = true;
    status.shouldDisplayPopup = true;
    status.downloadUrl = "https://before.example/";
    status.latestServerVersion = 17;
    return status;
}

void expectUntouched(const UpdateStatus& status)
{
    EXPECT_TRUE(status.updateAvailable);
    EXPECT_TRUE(status.shouldDisplayPopup);
    EXPECT_EQ(status.downloadUrl, "https://before.example/");
    EXPECT_EQ(status.latestServerVersion, 17);
}

TEST(Updater, WithoutAnOverrideFileNothingIsAsked)
{
    // Three ways to have no web base: no file, a file of blanks and a scheme that is not accepted.
    // The scripted reply would offer an update, so an empty list of requests together with the
    // untouched status shows that the check stopped before asking.
    for (const char* text : {"", "   ", "ftp://x.example"})
    {
        CheckFiles files(text);
        if (juce::String(text).isEmpty())
            files.setup.webBaseFile.deleteFile();
        ScriptedHttp http({{200, update3300, {}}});
        auto status = untouched();
        EXPECT_EQ(Updater::checkUpdateAvailable(status, files.setup, http), -1) << text;
        EXPECT_TRUE(http.asked.isEmpty());
        expectUntouched(status);
    }
}

TEST(Updater, AnUpdateIsOfferedUntilTheUserSaysNotNowToItsVersion)
{
    CheckFiles files;
    // One reply for each of the three checks below: version 3300 twice, before and after the user
    // declines it, then 3301.
    ScriptedHttp http(
        {{200, update3300, {}},
         {200, update3300, {}},
         {200, R"({"is_newest":"false","version":3301,"download_url":"https://zavu.example/g"})", {}}});

    UpdateStatus status;
    ASSERT_EQ(Updater::checkUpdateAvailable(status, files.setup, http), 0);
    EXPECT_EQ(http.asked[0], "https://updates.zavu.example/api/delivery/product_update?version=3232&os=linux"
                             "&sku=PV-TOLLIS");
    EXPECT_EQ(http.askedHeaders[0], "Content-Type: application/json");
    EXPECT_TRUE(status.updateAvailable);
    EXPECT_TRUE(status.shouldDisplayPopup);
    EXPECT_EQ(status.latestServerVersion, 3300);
    EXPECT_EQ(status.downloadUrl, "https://zavu.example/get/PV-TOLLIS");

    // The folder of the settings file does not exist yet, so storing the choice has to create it
    // as well.
    ASSERT_TRUE(Updater::rememberNotNow(3300, files.setup.settingsFile));
    // Parsed directly with JUCE rather than through Updater, so that the stored form itself is
    // checked: VALUE elements with a "name" and a "val".
    const auto xml = juce::parseXML(files.setup.settingsFile);
    ASSERT_NE(xml, nullptr);
    juce::StringPairArray values;
    for (auto* value : xml->getChildIterator())
        values.set(value->getStringAttribute("name"), value->getStringAttribute("val"));
    EXPECT_EQ(values["showUpdatePopup"], "false");
    EXPECT_EQ(values["version"], "3300");

    // Cleared first, so that what is checked next comes from this check and not from the one
    // before. The declined version is still reported as available; only the pop-up is held back.
    status = {};
    ASSERT_EQ(Updater::checkUpdateAvailable(status, files.setup, http), 0);
    EXPECT_TRUE(status.updateAvailable);
    EXPECT_FALSE(status.shouldDisplayPopup);

    // 3301 is above the stored 3300, so the earlier choice no longer covers it and the pop-up
    // returns.
    status = {};
    ASSERT_EQ(Updater::checkUpdateAvailable(status, files.setup, http), 0);
    EXPECT_TRUE(status.updateAvailable);
    EXPECT_TRUE(status.shouldDisplayPopup);
    EXPECT_EQ(status.latestServerVersion, 3301);
}

TEST(Updater, PopUpDecisionFromTheSettingsFile)
{
    struct Case
    {
        const char* show;    // nullptr: no key
        const char* version; // nullptr: no key
        int server;
        bool popUp;
    };
    // The pop-up is held back only if the flag is exactly "false" and the server's version is not
    // above the stored one: with 3300 stored, 3299 and 3300 stay quiet and 3301 shows. A missing
    // or unreadable version counts as 0, so even version 1 shows after "junk". An empty flag is
    // not "false", so the stored 9999 does not matter there.
    const Case cases[] = {
        {nullptr, nullptr, 3300, true}, {"true", "3300", 3300, true},  {"false", "3300", 3300, false},
        {"false", "3300", 3299, false}, {"false", "3300", 3301, true}, {"false", nullptr, 3300, true},
        {"false", nullptr, 0, false},   {"false", "junk", 1, true},    {"", "9999", 3300, true},
    };
    for (const auto& c : cases)
    {
        TemporaryFolder folder;
        const auto file = folder / "PV-TOLLIS.settings";
        juce::XmlElement root("PROPERTIES");
        // A null value leaves its entry out of the file, while an empty string writes an entry
        // with an empty value. The table needs both cases kept apart.
        for (const auto& [key, value] :
             {std::pair{"showUpdatePopup", c.show}, std::pair{"version", c.version}})
            if (value != nullptr)
            {
                auto* entry = root.createNewChildElement("VALUE");
                entry->setAttribute("name", key);
                entry->setAttribute("val", value);
            }
        ASSERT_TRUE(root.writeTo(file));
        EXPECT_EQ(Updater::userWantsToSeePopup(c.server, file), c.popUp)
            << (c.show ? c.show : "-") << " " << (c.version ? c.version : "-") << " " << c.server;
    }
    TemporaryFolder folder;
    EXPECT_TRUE(Updater::userWantsToSeePopup(1, folder / "missing/PV-TOLLIS.settings"));
}

TEST(Updater, NotNowWithoutAVersionKeepsOnlyTheFlag)
{
    TemporaryFolder folder;
    const auto file = folder / "ZAVU/PV-TOLLIS.settings";
    // Version 0 means that none is known, so just the flag is stored. A missing version reads as 0
    // later, which keeps the pop-up away for 0 but not for 1 or above.
    ASSERT_TRUE(Updater::rememberNotNow(0, file));
    EXPECT_FALSE(Updater::userWantsToSeePopup(0, file));
    EXPECT_TRUE(Updater::userWantsToSeePopup(1, file));
    EXPECT_FALSE(file.loadFileAsString().contains("\"version\""));
}

TEST(Updater, AnswersThatOfferNothing)
{
    struct Case
    {
        const char* what;
        ScriptedHttp::Reply reply;
        int result;
    };
    // The result separates a check that failed from one that found nothing. Statuses 404, 500 and
    // 0 give -1, although the first two carry a valid offer in their bodies. A reply of 200 gives
    // 0 even if its body is no object, and then the status is overwritten with no update.
    const Case cases[] = {
        {"not found", {404, update3300, {}}, -1},
        {"server error", {500, update3300, {}}, -1},
        {"no answer", {0, "", {}}, -1},
        {"no object", {200, "[1, 2, 3]", {}}, 0},
        {"current",
         {200, R"({"is_newest":true,"version":3300,"download_url":"https://zavu.example/g"})", {}},
         0},
        {"plain-HTTP download",
         {200, R"({"is_newest":"false","version":3300,"download_url":"http://zavu.example/g"})", {}},
         0},
        {"no download", {200, R"({"is_newest":"false","version":3300})", {}}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CheckFiles files;
        ScriptedHttp http({c.reply});
        auto status = untouched();
        ASSERT_EQ(Updater::checkUpdateAvailable(status, files.setup, http), c.result);
        // A failed check must keep the earlier status, so updateAvailable stays true there; a
        // completed one must clear it.
        if (c.result < 0)
            expectUntouched(status);
        else
            EXPECT_FALSE(status.updateAvailable);
        EXPECT_FALSE(status.downloadUrl.startsWith("http:"));
    }
}

TEST(Updater, RedirectsAreFollowedByHandToHttpsAtMostFiveTimes)
{
    {
        CheckFiles files;
        // The second location is only a path and has to be resolved against the mirror that sent
        // it, not against the address asked first.
        ScriptedHttp http(
            {{302, "", "https://mirror.zavu.example/update"}, {301, "", "/final"}, {200, update3300, {}}});
        UpdateStatus status;
        ASSERT_EQ(Updater::checkUpdateAvailable(status, files.setup, http), 0);
        EXPECT_TRUE(status.updateAvailable);
        // An ASSERT, because the entries at 1 and 2 are read next.
        ASSERT_EQ(http.asked.size(), 3);
        EXPECT_EQ(http.asked[1], "https://mirror.zavu.example/update");
        EXPECT_EQ(http.asked[2], "https://mirror.zavu.example/final");
    }
    {
        CheckFiles files;
        ScriptedHttp http({{307, "", "http://mirror.zavu.example/update"}, {200, update3300, {}}});
        auto status = untouched();
        EXPECT_EQ(Updater::checkUpdateAvailable(status, files.setup, http), -1);
        EXPECT_EQ(http.asked.size(), 1);
        expectUntouched(status);
    }
    {
        CheckFiles files;
        ScriptedHttp http({{303, "", {}}, {200, update3300, {}}});
        UpdateStatus status;
        EXPECT_EQ(Updater::checkUpdateAvailable(status, files.setup, http), -1);
        EXPECT_EQ(http.asked.size(), 1);
    }
    // Both sides of the limit. Five redirects and the answer make six requests and succeed. With
    // six, the sixth reply is one more redirect that is not followed, so there are again six
    // requests but the result is -1.
    for (const int hops : {5, 6})
    {
        CheckFiles files;
        std::deque<ScriptedHttp::Reply> replies;
        for (int i = 0; i < hops; ++i)
            replies.push_back({308, "", "https://hop" + juce::String(i) + ".zavu.example/"});
        replies.push_back({200, update3300, {}});
        ScriptedHttp http(replies);
        UpdateStatus status;
        EXPECT_EQ(Updater::checkUpdateAvailable(status, files.setup, http), hops <= 5 ? 0 : -1) << hops;
        EXPECT_EQ(http.asked.size(), std::min(hops, 5) + 1);
    }
}

TEST(Updater, ListenersAreToldInOrderAndMayLeaveWhileTold)
{
    struct Recorder final : IUpdaterListener
    {
        std::vector<int>* log;
        int id;
        IUpdaterListener* removeOnCall = nullptr;
        Recorder(std::vector<int>* log, int id) : log(log), id(id) {}
        void updaterStatusChanged() override
        {
            log->push_back(id);
            // Changes the list of listeners from inside the announcement that is going through it.
            if (removeOnCall != nullptr)
                Updater::removeUpdaterListener(removeOnCall);
        }
    };
    std::vector<int> log;
    Recorder first(&log, 1), second(&log, 2), third(&log, 3);
    // The first listener takes off the second before its turn, so the second is not told although
    // it was registered when the announcement began.
    first.removeOnCall = &second;
    Updater::addUpdaterListener(&first);
    Updater::addUpdaterListener(&second);
    Updater::addUpdaterListener(&third);
    // Registered twice and therefore told twice, which gives 1, 3, 3 below.
    Updater::addUpdaterListener(&third);
    UpdateStatus status;
    status.latestServerVersion = 3300;
    Updater::announce(status);
    EXPECT_EQ(log, (std::vector<int>{1, 3, 3}));
    EXPECT_EQ(Updater::getStatus().latestServerVersion, 3300);
    // One removal takes off both registrations of the third listener, since the next announcement
    // reaches the first alone.
    Updater::removeUpdaterListener(&third);
    log.clear();
    Updater::announce(status);
    EXPECT_EQ(log, (std::vector<int>{1}));
    // The recorders live on this test's stack, so the last one has to leave the list before it
    // goes out of scope; otherwise a later announcement would call a dead object.
    Updater::removeUpdaterListener(&first);
}

// Over a real socket, against a server of the test's own.
struct LoopbackCheck
{
    // The server must be declared before the files: its address is written into the override file,
    // and members are initialised in the order of declaration. The address names this machine, so
    // the web base rules leave it at plain HTTP.
    LoopbackServer server;
    CheckFiles files;

    explicit LoopbackCheck(LoopbackServer::Respond respond)
        : server(std::move(respond)), files(juce::String(server.base()))
    {
    }
};

TEST(UpdateLoopback, TheRequestAndItsAnswerOverHttp)
{
    LoopbackCheck check([](const std::string&) { return LoopbackServer::response(200, update3300); });
    ASSERT_TRUE(check.server.isRunning());
    UpdateHttpClient http;
    UpdateStatus status;
    ASSERT_EQ(Updater::checkUpdateAvailable(status, check.files.setup, http), 0);
    EXPECT_TRUE(status.updateAvailable);
    EXPECT_TRUE(status.shouldDisplayPopup);
    EXPECT_EQ(status.latestServerVersion, 3300);
    EXPECT_EQ(status.downloadUrl, "https://zavu.example/get/PV-TOLLIS");

    const auto heads = check.server.heads();
    ASSERT_EQ(heads.size(), 1u);
    const juce::String head(heads[0]);
    EXPECT_TRUE(
        head.startsWith("GET /api/delivery/product_update?version=3232&os=linux&sku=PV-TOLLIS HTTP/1.1\r\n"))
        << heads[0];
    EXPECT_TRUE(head.containsIgnoreCase("\r\nContent-Type: application/json\r\n")) << heads[0];
}

TEST(UpdateLoopback, ABodyJustUnderTheCapIsRead)
{
    // Inserted at index 1, just after the opening brace, so the padded text is still one valid
    // object with the offer behind the padding. At a little over 60000 bytes it must be read to
    // the end, or version 3300 would not be found.
    const std::string padded =
        std::string(update3300).insert(1, "\"pad\":\"" + std::string(60000, 'x') + "\",");
    // Without a Content-Length the body ends where the connection closes, so the client has to
    // find its end in a different way in the second round.
    for (const bool announced : {true, false})
    {
        LoopbackCheck check(
            [&](const std::string&)
            {
                return announced ? LoopbackServer::response(200, padded)
                                 : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + padded;
            });
        UpdateHttpClient http;
        UpdateStatus status;
        ASSERT_EQ(Updater::checkUpdateAvailable(status, check.files.setup, http), 0) << announced;
        EXPECT_EQ(status.latestServerVersion, 3300);
    }
}

TEST(UpdateLoopback, StatusesOtherThan200AndOversizedBodiesChangeNothing)
{
    // Apart from its size this is a readable answer with version 3300. With the padded body of the
    // test before, which passes, it puts the cap somewhere between about 60000 and 70000 bytes.
    const std::string big =
        "{\"is_newest\":\"false\",\"version\":3300,\"pad\":\"" + std::string(70000, 'x') + "\"}";
    const std::pair<const char*, std::string> cases[] = {
        {"not found", LoopbackServer::response(404, update3300, {}, "Not Found")},
        {"too large", LoopbackServer::response(200, big)},
        // No length given: the body is read until the cap.
        {"too large, unannounced", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big},
        {"redirect to plain HTTP",
         LoopbackServer::response(302, "", "Location: http://127.0.0.1:1/elsewhere\r\n", "Found")},
        {"no HTTP", "hello\r\n\r\n"},
    };
    for (const auto& [what, reply] : cases)
    {
        SCOPED_TRACE(what);
        // The reply is copied under a name of its own, because a C++17 lambda cannot capture a
        // structured binding directly.
        LoopbackCheck check([reply = reply](const std::string&) { return reply; });
        UpdateHttpClient http;
        auto status = untouched();
        EXPECT_EQ(Updater::checkUpdateAvailable(status, check.files.setup, http), -1);
        expectUntouched(status);
        // Exactly one request: a failed check does not try again, and the redirect to plain HTTP
        // is not followed.
        EXPECT_EQ(check.server.heads().size(), 1u);
    }
}

TEST(UpdateLoopback, AStalledServerIsGivenUpOnAfterTheTimeOut)
{
    LoopbackCheck check([](const std::string&) { return std::string(); });
    // A short time-out given to the client. The limit checked below is several times longer, which
    // leaves room for a slow machine.
    UpdateHttpClient http(1000);
    auto status = untouched();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ(Updater::checkUpdateAvailable(status, check.files.setup, http), -1);
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 5000.0);
    expectUntouched(status);
}

TEST(UpdateLoopback, TheCheckThreadHandsItsOutcomeToTheMessageThread)
{
    LoopbackCheck check([](const std::string&) { return LoopbackServer::response(200, update3300); });
    int calls = 0;
    // Starts at 1, which is neither of the results a check gives here, so the 0 expected below
    // must have come from the callback.
    int result = 1;
    UpdateStatus got;
    bool onMessageThread = false;
    // Constructing the listener starts the check. The variables captured by reference are declared
    // before it and so outlive it.
    UpdateButtonListener listener(
        [&](int r, const UpdateStatus& status)
        {
            ++calls;
            result = r;
            got = status;
            onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        },
        check.files.setup);
    // Messages have to be run here, since the outcome arrives as a call on the message thread. The
    // wait ends at the first call.
    ASSERT_TRUE(plugintest::runMessagesUntil([&] { return calls > 0; }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(onMessageThread);
    EXPECT_TRUE(got.updateAvailable);
    EXPECT_EQ(got.latestServerVersion, 3300);
}

TEST(UpdateLoopback, ClosingWhileTheServerStallsEndsAtOnceAndTellsNobody)
{
    LoopbackCheck check([](const std::string&) { return std::string(); });
    int calls = 0;
    // The product's own time-outs: the request is cancelled, not waited for.
    auto listener =
        std::make_unique<UpdateButtonListener>([&](int, const UpdateStatus&) { ++calls; }, check.files.setup);
    // Waits until the server has the request, so that the listener is destroyed while its request
    // is under way and not before it has begun.
    ASSERT_TRUE(plugintest::runMessagesUntil([&] { return !check.server.heads().empty(); }));
    const auto start = juce::Time::getMillisecondCounterHiRes();
    // Destroying the listener has to end the request under way; the time taken by this line is
    // what is measured.
    listener.reset();
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 3000.0);
    // Runs whatever was already queued for the message thread. Without this, a late callback would
    // still be waiting and the count of 0 would prove nothing.
    plugintest::drainMessages();
    EXPECT_EQ(calls, 0);
}
} // namespace

// An update settings file nested deep enough to run JUCE's XML reader off the stack took the
// update thread down once an update was announced; a pipe or device in place of either file hung
// the check or exhausted the process.
TEST(Updater, FilesThatMustNotBeReadHoldNoChoiceAndNameNoWebBase)
{
    for (const auto& hostile : everyHostileKind())
    {
        SCOPED_TRACE(hostile.what);
        // As the settings file: the check goes on and treats the choice as missing, so the pop-up
        // shows. Storing a new choice is refused, because writing would replace content that could
        // not be read.
        if (hostile.asXml())
        {
            CheckFiles files;
            ASSERT_TRUE(makeHostile(hostile.kind, files.setup.settingsFile));
            const auto before = standing(files.setup.settingsFile);
            LogCapture log;
            ScriptedHttp http({{200, update3300, {}}});
            UpdateStatus status;
            EXPECT_EQ(Updater::checkUpdateAvailable(status, files.setup, http), 0);
            EXPECT_TRUE(status.updateAvailable);
            EXPECT_TRUE(status.shouldDisplayPopup) << "no choice is stored";
            EXPECT_EQ(log.count(files.setup.settingsFile.getFullPathName() + " was not read: "), 1);
            EXPECT_FALSE(Updater::rememberNotNow(3300, files.setup.settingsFile));
            EXPECT_EQ(standing(files.setup.settingsFile), before) << "nothing written over it";
        }
        // As the web base file: without an address the check fails before it asks. Deeply nested
        // JSON is left out because this file is read as plain text, where nesting has no meaning.
        if (hostile.asJson() && hostile.kind != Hostile::deepJson)
        {
            CheckFiles files;
            ASSERT_TRUE(makeHostile(hostile.kind, files.setup.webBaseFile));
            LogCapture log;
            ScriptedHttp http({{200, update3300, {}}});
            auto status = untouched();
            EXPECT_EQ(Updater::checkUpdateAvailable(status, files.setup, http), -1);
            EXPECT_TRUE(http.asked.isEmpty());
            expectUntouched(status);
            EXPECT_EQ(log.count(files.setup.webBaseFile.getFullPathName() + " was not read: "), 1);
        }
    }
}

TEST(UpdateAddress, ExactlyTheseHostsAreThisMachine)
{
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1/", true},
        {"http://127.0.0.1:8080/x", true},
        {"http://localhost/", true},
        {"HTTP://LocalHost:1/", true},
        {"http://[::1]/", true},
        {"http://[::1]:8080", true},
        // Read loosely, each of these would be taken for this machine.
        {"http://[::1]evil.example/", false},
        {"http://[::1]:8080evil.example/", false},
        {"http://[::1]@evil.example/", false},
        {"http://localhost@evil.example/", false},
        {"http://user@localhost/", false},
        {"http://localhost.evil.example/", false},
        {"http://localhost:80:80/", false},
        {"http://localhost:99999/", false},
        {"http://%6cocalhost/", false},
        {"http://127.0.0.2/", false},
        {"http://127.1/", false},
        {"http://[::ffff:127.0.0.1]/", false},
        {"http://[::1/", false},
        {"https://localhost/", false},
        {"localhost", false},
    };
    for (const auto& [address, loopback] : cases)
        EXPECT_EQ(UpdateAddress::isLoopbackHttp(address), loopback) << address;
}

// An update settings file saved with a byte-order mark and CR LF line ends held no choice, and
// "NOT NOW" wrote it back without its other keys ("version" among them); the choice is read from
// it and the next one keeps every key. A web base file saved so names its address.
TEST(Updater, MarkedFilesAreReadAndKeepEveryKey)
{
    CheckFiles files;
    const auto webBase = plugintest::markedWithCrLf("updates.zavu.example\n");
    ASSERT_TRUE(files.setup.webBaseFile.replaceWithData(webBase.data(), webBase.size()));
    EXPECT_EQ(Updater::readWebBase(files.setup.webBaseFile), "https://updates.zavu.example/");

    const auto settings = plugintest::markedWithCrLf(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"showUpdatePopup\" "
        "val=\"false\"/>\n"
        "  <VALUE name=\"version\" val=\"3300\"/>\n  <VALUE name=\"theirs\" val=\"kept\"/>\n</PROPERTIES>\n");
    // The folder is made by hand because the file is written directly here and not by
    // rememberNotNow().
    files.setup.settingsFile.getParentDirectory().createDirectory();
    ASSERT_TRUE(files.setup.settingsFile.replaceWithData(settings.data(), settings.size()));
    EXPECT_FALSE(Updater::userWantsToSeePopup(3300, files.setup.settingsFile));
    EXPECT_TRUE(Updater::userWantsToSeePopup(3301, files.setup.settingsFile));

    // Raises the stored version from 3300 to 3301 in a file that has a third key of someone
    // else's.
    ASSERT_TRUE(Updater::rememberNotNow(3301, files.setup.settingsFile));
    const auto stored = SettingsFile::read(files.setup.settingsFile).values;
    // Three entries mean that the two known keys were replaced and not added a second time, and
    // that "theirs" survived.
    EXPECT_EQ(stored.size(), 3);
    EXPECT_EQ(stored["showUpdatePopup"], "false");
    EXPECT_EQ(stored["version"], "3301");
    EXPECT_EQ(stored["theirs"], "kept");
}
