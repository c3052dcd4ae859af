// Media links of session files resolved against the session file's path.

#include <gtest/gtest.h>

#include <velmora/engine/media_link.h>

#include <string>

namespace velmora::engine::linkpath {
namespace {

using K = LinkError::Kind;

// Runs `resolve` over a table of links, each against its own base, and checks either the exact
// path or the kind of error.
TEST(MediaLink, Resolve) {
    struct Case {
        std::string link;
        std::string base;
        std::string path; // expected path, or "" when `error` applies
        // Read only when `path` is empty, so rows that succeed leave it out.
        K error = K::Invalid;
    };
    // The song lies three folders deep. One ".." therefore leads to "/home/ann", while four climb
    // past the root and are refused.
    const std::string base = "/home/ann/Sessions/song.vmra";
    // Percent escapes are decoded as UTF-8 where they form it: "%C3%A9" stays as it is, while a
    // lone "%E9" is read as Windows-1252 and gives the same two bytes. A "%" without two hex
    // digits stays literal. A share is accepted only if the base lies on the same one, ignoring
    // case. With a relative base there is no root to climb past, so ".." remains and "x/.."
    // becomes ".".
    const Case cases[] = {
        {"Audio Files/kick.wav", base, "/home/ann/Sessions/Audio Files/kick.wav"},
        {"Audio Files\\kick.wav", base, "/home/ann/Sessions/Audio Files/kick.wav"},
        {"./Audio Files/./kick.wav", base, "/home/ann/Sessions/Audio Files/kick.wav"},
        {"../Loops/a.wav", base, "/home/ann/Loops/a.wav"},
        {"../../../../a.wav", base, "", K::Invalid},
        {"/srv/media/a.wav", base, "/srv/media/a.wav"},
        {"\\srv\\media\\a.wav", base, "/srv/media/a.wav"},
        {"file:///srv/Music/a%20b.wav", base, "/srv/Music/a b.wav"},
        {"FILE://localhost/srv/x.wav?query#frag", base, "/srv/x.wav"},
        {"file://localhost", base, "", K::Invalid},
        {"file://server/share/x.wav", base, "", K::Remote},
        {"file:///srv/caf%E9.wav", base, "/srv/caf\xC3\xA9.wav"},
        {"file:///srv/caf%C3%A9.wav", base, "/srv/caf\xC3\xA9.wav"},
        {"file:///srv/100%.wav", base, "/srv/100%.wav"},
        {"file:?x", base, "", K::Invalid},
        {"file:///srv/a%09b.wav", base, "", K::Invalid},
        {"https://example.com/a.wav", base, "", K::NotAFilePath},
        {"con:", base, "", K::Device},
        // Windows drives name no file here.
        {"file:///C:/Music/a.wav", base, "", K::Invalid},
        {"file://C|/x.wav", base, "", K::Invalid},
        {"C:\\Music\\a.wav", base, "", K::Invalid},
        {"C:x.wav", base, "", K::Invalid},
        {"a:b", base, "", K::Invalid},
        {"dir/a:b", base, "", K::Invalid},
        {"//server/share/a.wav", "//SERVER/Share/s/song.vmra", "//server/share/a.wav"},
        {"//server/share/a.wav", base, "", K::Remote},
        {"//server", base, "", K::Remote},
        {"dir/con.txt", base, "", K::Device},
        {"aux", base, "", K::Device},
        {"COM1", base, "", K::Device},
        {"\\\\.\\COM1", base, "", K::Device},
        {"\\\\?\\GLOBALROOT\\x", base, "", K::Device},
        {"\\??\\C:\\x", base, "", K::Device},
        {"a\tb.wav", base, "", K::Invalid},
        {"a\xEF\xBC\x8F"
         "b.wav",
         base, "", K::Invalid},
        {"...", base, "", K::Invalid},
        {"", base, "", K::Invalid},
        {"x.wav", "song.vmra", "x.wav"},
        {"..", "song.vmra", ".."},
        {"x/..", "song.vmra", "."},
        // A base that is no text still gets its folder joined.
        {"../a.wav", "/home/\xFF/s/song.vmra", "/home/\xFF/a.wav"},
        {"../../../a.wav", "/\xFF/song.vmra", "", K::Invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link + " against " + c.base);
        auto r = resolve(c.link, c.base);
        // An empty expected path stands for failure.
        if (c.path.empty()) {
            ASSERT_FALSE(r.ok()) << *r;
            EXPECT_EQ(r.error().kind, c.error) << r.error().display();
        } else {
            ASSERT_TRUE(r.ok()) << r.error().display();
            EXPECT_EQ(*r, c.path);
        }
    }
}

// Pins the full message of each kind, so a change of wording shows up here.
TEST(MediaLink, ErrorTexts) {
    EXPECT_EQ(LinkError{K::Remote}.display(), "the path is on another computer");
    EXPECT_EQ(LinkError{K::Device}.display(), "the path names a device, not a file");
    EXPECT_EQ(LinkError{K::NotAFilePath}.display(), "the link is not a file path");
    EXPECT_EQ(LinkError{K::Invalid}.display(), "the path is not valid");
}

// Case, trailing spaces and whatever follows a dot or colon do not matter, and "com" or "lpt"
// needs exactly one digit: "com0.wav" is a device, "com10" and "lpt" are not. A superscript one
// (C2 B9) counts as a digit, an acute accent (C2 B4) does not.
TEST(MediaLink, DeviceNames) {
    for (const char* yes : {"con", "CON.txt", "com0.wav", "LPT\xC2\xB9", "nul .", "aux:x", "conin$", "Prn  "})
        EXPECT_TRUE(is_device_name(yes)) << yes;
    for (const char* no : {"com10", "clock$", "console", "lpt", "com", "nul_x", "lpt\xC2\xB4"})
        EXPECT_FALSE(is_device_name(no)) << no;
}

// The decoded text is appended, so the leading "x" stays. 0x80 becomes the euro sign, and 0x81,
// which Windows-1252 leaves undefined, becomes U+0081.
TEST(MediaLink, Cp1252) {
    std::string text = "x";
    const std::uint8_t bytes[] = {0x80, 0x81, 0x9F, 0xE9, 0x41};
    decode_cp1252(bytes, text);
    // The literal is split before "A" because a hex escape would otherwise take that letter as
    // another digit.
    EXPECT_EQ(text, "x\xE2\x82\xAC\xC2\x81\xC5\xB8\xC3\xA9"
                    "A");
}

// `parse` recognises Windows forms by themselves, even drives that `resolve` refuses as links. Its
// second argument turns the checks on component names on or off.
TEST(MediaLink, ParseKinds) {
    // "srv" and "vol" name the share, so only "a" and "b" are components.
    auto share = parse("\\\\?\\UNC\\srv\\vol\\a\\b", true);
    ASSERT_TRUE(share.ok());
    EXPECT_EQ(share->kind, PathKind::Share);
    EXPECT_TRUE(share->verbatim);
    EXPECT_EQ(share->server, "srv");
    EXPECT_EQ(share->components, (std::vector<std::string>{"a", "b"}));

    auto verbatim = parse("\\\\?\\D:\\x\\..\\y", true);
    ASSERT_FALSE(verbatim.ok()); // ".." is not a verbatim component
    EXPECT_EQ(verbatim.error().kind, K::Invalid);

    // Doubled and trailing slashes add no empty components, and the drive letter keeps its case.
    auto disk = parse("d:/a//b/", true);
    ASSERT_TRUE(disk.ok());
    EXPECT_EQ(disk->kind, PathKind::Disk);
    EXPECT_EQ(disk->drive, 'd');
    EXPECT_EQ(disk->components, (std::vector<std::string>{"a", "b"}));

    // With the checks off, both the device name "con" and the colon in "a:b" pass as plain
    // components.
    auto unchecked = parse("/x/con/a:b", false);
    ASSERT_TRUE(unchecked.ok());
    EXPECT_EQ(unchecked->kind, PathKind::Rooted);
    EXPECT_EQ(unchecked->components.size(), 3u);
}

} // namespace
} // namespace velmora::engine::linkpath
