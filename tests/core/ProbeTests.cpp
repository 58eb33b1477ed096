/*
 * Tests how installer::probeInstallState reports a plug-in bundle: whether it exists, which
 * version its module-info JSON names, whether that version is older than the carried one, and the
 * tile text. The table test builds a fresh .vst3 bundle per ProbeCase, writes the case's module
 * info if any, and probes it with the version lookup turned on. A second test covers bundles with
 * no version to read, and a third checks that ModuleInfoCache reads an unchanged file only once,
 * however many probes are made. Each change to the file costs exactly one more read.
 */
#include "TestSupport.h"

#include "core/InstallStateProbe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sys/stat.h>

using namespace testing_support;

namespace
{
// The version the probe is given as the one carried; the rows below are placed around it.
const char* const referenceVersion = "3.2.1";

// The module information the plug-in ships, verbatim.
const char* const shippedModuleInfo = R"({
    "Name": "CorvaneReverb3",
    "Version": "3.2.1",
    "Factory Info": {
        "Vendor": "Quillfen",
        "URL": "",
        "E-Mail": "",
        "Flags": {
            "Unicode": true,
            "Classes Discardable": false,
            "Component Non Discardable": false,
        },
    },
    "Compatibility": [
    ],
    "Classes": [
        {
            "CID": "ABCDEF019182FAEB5175696C6C66656E",
            "Category": "Audio Module Class",
            "Name": "CorvaneReverb3",
            "Vendor": "Quillfen",
            "Version": "3.2.1",
            "SDKVersion": "VST 3.7.2",
            "Sub Categories": [
                "Fx",
                "Reverb",
            ],
            "Class Flags": 0,
            "Cardinality": 2147483647,
            "Snapshots": [
            ],
        },
    ],
})";

// Builds depth opening characters followed by as many closing ones, so nested ('[', ']', 3) gives
// "[[[]]]", a well-formed run that is depth levels deep.
std::string nested (char open, char close, int depth)
{
    return std::string ((size_t) depth, open) + std::string ((size_t) depth, close);
}

// Concatenates text times times; zero or a negative count leaves the loop unrun and gives an empty
// string, and repeat ("ab", 3) gives "ababab".
std::string repeat (const std::string& text, int times)
{
    std::string repeated;

    for (int i = 0; i < times; ++i)
        repeated += text;

    return repeated;
}
}   // namespace

// What a VST3 bundle holds at Contents/Resources/moduleinfo.json, and what the tile then says.
struct ProbeCase
{
    // Label for the case, passed to SCOPED_TRACE so a failing expectation names its row.
    const char* what;
    std::optional<std::string> moduleInfo;   // nullopt: no module-info file
    // Expected installedVersion, held as UTF-8 bytes and compared after juce::String::fromUTF8;
    // empty when no version should be read.
    std::string version;
    // Expected needsUpdate: true only when a version was read and it orders before the carried
    // one.
    bool needsUpdate;
    // Expected tile text, also as UTF-8 bytes: "v", the shown version and a space, then the state
    // word, or the state word alone when no version was read.
    std::string stateText;
    // Version passed to the probe as the carried one; only the row that compares letter case gives
    // another.
    const char* carried = referenceVersion;
};

// Builds the rows at run time so that the oversized and deeply nested inputs follow
// installer::maxModuleInfoSize and installer::maxModuleInfoNesting if those limits change.
static std::vector<ProbeCase> probeCases()
{
    // The padding alone is maxModuleInfoSize spaces, so the whole text is over the cap by the
    // length of the prefix and the closing brace, while staying well-formed.
    std::string tooLarge = "{\"Version\": \"3.1.0\"" + std::string (installer::maxModuleInfoSize, ' ') + "}";
    // 30,000 of each bracket make 60,000 bytes of well-formed arrays, so only the nesting limit
    // can refuse this text.
    std::string deepInObject = "{\"Version\": \"3.1.0\", \"x\": " + nested ('[', ']', 30000) + "}";   // within the size cap
    // The same brackets inside a string value are plain characters: they add no depth, and the
    // version is still read.
    std::string deepInString = "{\"Version\": \"3.1.0\", \"x\": \"" + nested ('[', ']', 30000) + "\"}";
    // Counting the outer object as one level, withinDepth reaches exactly maxModuleInfoNesting
    // levels and beyondDepth one more; the rows expect the first to be read and the second
    // refused.
    std::string withinDepth = "{\"Version\": \"3.1.0\", \"x\": " + nested ('[', ']', installer::maxModuleInfoNesting - 1) + "}";
    std::string beyondDepth = "{\"Version\": \"3.1.0\", \"x\": " + nested ('[', ']', installer::maxModuleInfoNesting) + "}";

    // Every refused file gives an empty version, needsUpdate false and "INSTALLED". Shown versions
    // are cut at 32 characters and then trimmed: 31 fours, a space and a 5 are cut after the
    // space, which trimming removes, leaving 31 fours. "3.1.0-" and 26 two-byte characters make 32
    // characters but 58 bytes, so nothing more is dropped. 5,000 spaces collapse to one, giving
    // "3.2.1 NEEDS UPDATE", which does not order before the carried "3.2.1", so the tile ends in
    // "INSTALLED".
    return {
        { "no module info", std::nullopt, "", false, "INSTALLED" },
        { "as shipped, trailing commas", std::string (shippedModuleInfo), "3.2.1", false, "v3.2.1 INSTALLED" },
        { "older", "{\"Version\": \"3.1.0\"}", "3.1.0", true, "v3.1.0 NEEDS UPDATE" },
        { "shorter, so older", "{\"Version\": \"3.2\"}", "3.2", true, "v3.2 NEEDS UPDATE" },
        { "numeric order, not text order", "{\"Version\": \"3.10.0\"}", "3.10.0", false, "v3.10.0 INSTALLED" },
        { "1.9 before 3.2.1", "{\"Version\": \"3.1.9\"}", "3.1.9", true, "v3.1.9 NEEDS UPDATE" },
        { "case is ignored", "{\"Version\": \"3.2.1-BETA\"}", "3.2.1-BETA", false, "v3.2.1-BETA INSTALLED", "3.2.1-beta" },   // case-sensitive, "B" < "b"
        { "empty version", "{\"Version\": \"\"}", "", false, "INSTALLED" },
        { "no Version key", "{\"version\": \"3.1.0\"}", "", false, "INSTALLED" },
        { "top level is an array", "[{\"Version\": \"3.1.0\"}]", "", false, "INSTALLED" },
        { "top level is a string", "\"3.1.0\"", "", false, "INSTALLED" },
        { "not JSON", "Version = 3.1.0", "", false, "INSTALLED" },
        { "empty file", "", "", false, "INSTALLED" },
        { "invalid UTF-8", "{\"Version\": \"3.1.0\xF8\"}", "", false, "INSTALLED" },
        { "over the 64 KiB cap", tooLarge, "", false, "INSTALLED" },
        { "30,000 nested brackets", deepInObject, "", false, "INSTALLED" },
        { "brackets inside a string", deepInString, "3.1.0", true, "v3.1.0 NEEDS UPDATE" },
        { "nested up to the limit", withinDepth, "3.1.0", true, "v3.1.0 NEEDS UPDATE" },
        { "nested past the limit", beyondDepth, "", false, "INSTALLED" },
        { "version object", "{\"Version\": {\"a\": 1}}", "", false, "INSTALLED" },
        // A number loses its written form (3.10 would read as 3.1): no version is made up for it.
        { "version as a number", "{\"Version\": 3.10}", "", false, "INSTALLED" },
        { "single-quoted version", "{\"Version\": '3.1.0'}", "3.1.0", true, "v3.1.0 NEEDS UPDATE" },
        // Numbers are checked for their form and never converted, so no length overflows.
        { "long numbers", "{\"Version\": \"3.1.0\", \"x\": [1234567890123456789012, -0.5e-1234567890123]}", "3.1.0", true,
          "v3.1.0 NEEDS UPDATE" },
        { "minus before a non-digit", "{\"Version\": \"3.1.0\", \"x\": -:1}", "", false, "INSTALLED" },
        { "number with a dot and no digits", "{\"Version\": \"3.1.0\", \"x\": 1.}", "", false, "INSTALLED" },
        { "exponent without digits", "{\"Version\": \"3.1.0\", \"x\": 1e+}", "", false, "INSTALLED" },
        // The whole text is one object.
        { "text after the object", "{\"Version\": \"3.1.0\"} {}", "", false, "INSTALLED" },
        { "white space around the object", " \r\n\t{\"Version\": \"3.1.0\"}\n ", "3.1.0", true, "v3.1.0 NEEDS UPDATE" },
        { "byte-order mark", "\xEF\xBB\xBF{\"Version\": \"3.1.0\"}", "3.1.0", true, "v3.1.0 NEEDS UPDATE" },
        { "unclosed object", "{\"Version\": \"3.1.0\",", "", false, "INSTALLED" },
        { "unclosed string", "{\"Version\": \"3.1.0}", "", false, "INSTALLED" },
        { "comma alone", "{,}", "", false, "INSTALLED" },
        { "two commas", "{\"Version\": \"3.1.0\", \"x\": [1,,]}", "", false, "INSTALLED" },
        { "missing colon", "{\"Version\" \"3.1.0\"}", "", false, "INSTALLED" },
        { "single-quoted name", "{'Version': \"3.1.0\"}", "", false, "INSTALLED" },
        { "unknown escape elsewhere", "{\"Version\": \"3.1.0\", \"x\": \"\\q\"}", "", false, "INSTALLED" },
        { "short unicode escape", "{\"Version\": \"3.1.0\", \"x\": \"\\u12\"}", "", false, "INSTALLED" },
        { "raw line break in a string", "{\"Version\": \"3.1.0\", \"x\": \"a\nb\"}", "", false, "INSTALLED" },
        { "escapes elsewhere are fine", "{\"Version\": \"3.1.0\", \"x\": \"\\\"\\u00e9\\n\"}", "3.1.0", true, "v3.1.0 NEEDS UPDATE" },
        { "literals", "{\"a\": true, \"b\": false, \"c\": null, \"Version\": \"3.1.0\"}", "3.1.0", true, "v3.1.0 NEEDS UPDATE" },
        { "misspelt literal", "{\"a\": nul, \"Version\": \"3.1.0\"}", "", false, "INSTALLED" },
        // Only the outer object's member counts, and of two the last.
        { "nested Version only", "{\"Classes\": [{\"Version\": \"3.1.0\"}]}", "", false, "INSTALLED" },
        { "two Versions, last wins", "{\"Version\": \"3.1.0\", \"Version\": \"3.0.0\"}", "3.0.0", true, "v3.0.0 NEEDS UPDATE" },
        { "last Version not a string", "{\"Version\": \"3.1.0\", \"Version\": 3}", "", false, "INSTALLED" },
        { "name spelt with an escape", "{\"Vers\\u0069on\": \"3.1.0\"}", "3.1.0", true, "v3.1.0 NEEDS UPDATE" },
        { "escaped name after the plain one wins", "{\"Version\": \"3.3.0\", \"\\u0056ersion\": \"3.1.0\"}", "3.1.0", true,
          "v3.1.0 NEEDS UPDATE" },
        // Escapes are decoded as any JSON reader does.
        { "digit as an escape", "{\"Version\": \"\\u0033.1.0\"}", "3.1.0", true, "v3.1.0 NEEDS UPDATE" },
        { "upper-case hex digits", "{\"Version\": \"3.1.0-\\u004A\"}", "3.1.0-J", true, "v3.1.0-J NEEDS UPDATE" },
        { "short escapes", "{\"Version\": \"3.1.0 \\/ \\\"b\\\" \\\\\"}", "3.1.0 / \"b\" \\", true, "v3.1.0 / \"b\" \\ NEEDS UPDATE" },
        { "quote escaped in single quotes", "{\"Version\": '3.1.0\\'s'}", "3.1.0's", true, "v3.1.0's NEEDS UPDATE" },
        { "two-byte character", "{\"Version\": \"3.1.0-\\u00e9\"}", "3.1.0-\xC3\xA9", true, "v3.1.0-\xC3\xA9 NEEDS UPDATE" },
        { "surrogate pair", "{\"Version\": \"3.1.0 \\uD83C\\uDFB5\"}", "3.1.0 \xF0\x9F\x8E\xB5", true,
          "v3.1.0 \xF0\x9F\x8E\xB5 NEEDS UPDATE" },
        { "high surrogate alone", "{\"Version\": \"3.1.0\\uD83C\"}", "", false, "INSTALLED" },
        { "low surrogate alone", "{\"Version\": \"\\uDFB53.1.0\"}", "", false, "INSTALLED" },
        { "high surrogate before another escape", "{\"Version\": \"3.1.0\\uD83C\\u0041\"}", "", false, "INSTALLED" },
        { "lone surrogate elsewhere is fine", "{\"x\": \"\\uD83C\", \"Version\": \"3.1.0\"}", "3.1.0", true, "v3.1.0 NEEDS UPDATE" },
        // What is shown is one clean line: white space collapsed and trimmed, controls and
        // format characters removed, at most 32 characters.
        { "line break at the end", "{\"Version\": \"3.1.0\\n\"}", "3.1.0", true, "v3.1.0 NEEDS UPDATE" },
        { "tab inside", "{\"Version\": \"3.1\\t0\"}", "3.1 0", true, "v3.1 0 NEEDS UPDATE" },
        { "padded with spaces", "{\"Version\": \"   3.1.0   \"}", "3.1.0", true, "v3.1.0 NEEDS UPDATE" },
        { "spaces pushing a state word", "{\"Version\": \"3.2.1" + std::string (5000, ' ') + "NEEDS UPDATE\"}",
          "3.2.1 NEEDS UPDATE", false, "v3.2.1 NEEDS UPDATE INSTALLED" },
        { "no-break spaces and line separators", "{\"Version\": \"3.1.0\xC2\xA0\\u00A0\xE2\x80\xA8"
                                                 "beta\"}",
          "3.1.0 beta", true,
          "v3.1.0 beta NEEDS UPDATE" },
        { "NUL", "{\"Version\": \"3.1.0\\u0000\"}", "3.1.0", true, "v3.1.0 NEEDS UPDATE" },
        { "DEL", "{\"Version\": \"3.1.0\x7F\"}", "3.1.0", true, "v3.1.0 NEEDS UPDATE" },
        { "C1 control", "{\"Version\": \"3.1.0\\u009B\"}", "3.1.0", true, "v3.1.0 NEEDS UPDATE" },
        { "right-to-left override", "{\"Version\": \"\xE2\x80\xAE"
                                    "1.0.3\"}",
          "1.0.3", true, "v1.0.3 NEEDS UPDATE" },
        { "zero-width space and joiner", "{\"Version\": \"3.\\u200B1.\\u200D0\"}", "3.1.0", true, "v3.1.0 NEEDS UPDATE" },
        { "byte-order mark inside", "{\"Version\": \"\\uFEFF3.1.0\"}", "3.1.0", true, "v3.1.0 NEEDS UPDATE" },
        { "nothing left to show", "{\"Version\": \"\\u200B \\t\\u202E\"}", "", false, "INSTALLED" },
        { "10 KB", "{\"Version\": \"" + std::string (10240, '9') + "\"}", std::string (32, '9'), false,
          "v" + std::string (32, '9') + " INSTALLED" },
        { "10 KB after an older version", "{\"Version\": \"3.1.0-" + std::string (10240, 'x') + "\"}", "3.1.0-" + std::string (26, 'x'),
          true, "v3.1.0-" + std::string (26, 'x') + " NEEDS UPDATE" },
        { "cut at 32 characters, not bytes", "{\"Version\": \"3.1.0-" + repeat ("\xC3\xA9", 40) + "\"}", "3.1.0-" + repeat ("\xC3\xA9", 26),
          true, "v3.1.0-" + repeat ("\xC3\xA9", 26) + " NEEDS UPDATE" },
        { "no space left at the cut", "{\"Version\": \"" + std::string (31, '4') + " 5\"}", std::string (31, '4'), false,
          "v" + std::string (31, '4') + " INSTALLED" },
    };
}

TEST (InstallStateProbe, Vst3ModuleInfoTable)
{
    // A new TempFolder per row, so no bundle or module-info file from an earlier row is left for
    // the next one to find.
    for (auto& c : probeCases())
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        auto bundle = productBundle (temp.get(), ".vst3");
        // The Resources folder is made even for the row without module info, so that row tests a
        // missing file and not a missing folder.
        ASSERT_TRUE (bundle.getChildFile ("Contents/Resources").createDirectory());

        if (c.moduleInfo)
            writeFile (bundle.getChildFile ("Contents/Resources/moduleinfo.json"), *c.moduleInfo);

        // The true argument asks for the VST3 version lookup; CLAP and LV2 bundles are probed with
        // false in the next test.
        auto state = installer::probeInstallState (bundle, true, c.carried);

        // The bundle folder exists in every row, since Resources was created inside it.
        EXPECT_TRUE (state.bundleExists);
        EXPECT_EQ (state.installedVersion, juce::String::fromUTF8 (c.version.c_str()));
        EXPECT_EQ (state.needsUpdate, c.needsUpdate);
        EXPECT_EQ (state.stateText, juce::String::fromUTF8 (c.stateText.c_str()));
    }
}

TEST (InstallStateProbe, BundleKindsWithoutVersion)
{
    TempFolder temp;
    auto older = std::string ("{\"Version\": \"1.0.0\"}");

    // Nothing there.
    const auto vst3Bundle = productBundle (temp.get(), ".vst3");
    // Nothing has been created at this path yet, so the probe sees no bundle at all.
    auto state = installer::probeInstallState (vst3Bundle, true, referenceVersion);
    EXPECT_FALSE (state.bundleExists);
    EXPECT_EQ (state.stateText, "NOT INSTALLED");
    EXPECT_EQ (state.installedVersion, "");
    EXPECT_FALSE (state.needsUpdate);

    // A plain file named like a bundle counts as installed, with no version.
    writeFile (vst3Bundle, older);
    // The same path now holds a plain file with an older version in it; the probe still reports
    // the bundle as installed, with no version and no update needed.
    state = installer::probeInstallState (vst3Bundle, true, referenceVersion);
    EXPECT_TRUE (state.bundleExists);
    EXPECT_EQ (state.stateText, "INSTALLED");

    // CLAP and LV2 bundles are never asked for a version, even when they hold one.
    for (auto* extension : { ".clap", ".lv2" })
    {
        // A new bundle folder per extension, each holding a module info with a version older than
        // the carried one.
        auto bundle = productBundle (temp.get(), extension);
        makeFolder (bundle.getChildFile ("Contents/Resources"));
        writeFile (bundle.getChildFile ("Contents/Resources/moduleinfo.json"), older);
        // Probed with false: the older version in the file must be ignored, so needsUpdate stays
        // false and the text carries no version.
        state = installer::probeInstallState (bundle, false, referenceVersion);
        EXPECT_TRUE (state.bundleExists);
        EXPECT_EQ (state.installedVersion, "");
        EXPECT_FALSE (state.needsUpdate);
        EXPECT_EQ (state.stateText, "INSTALLED");
    }

    // A folder, or a FIFO, where the module info should be gives no version (and no hang).
    auto vst3 = temp / "Other.vst3";
    // createDirectory on the module-info path leaves a folder where the JSON file would be.
    ASSERT_TRUE (vst3.getChildFile ("Contents/Resources/moduleinfo.json").createDirectory());
    EXPECT_EQ (installer::probeInstallState (vst3, true, referenceVersion).stateText, "INSTALLED");

    auto fifoBundle = temp / "Fifo.vst3";
    ASSERT_TRUE (fifoBundle.getChildFile ("Contents/Resources").createDirectory());
    // Opening a named pipe for reading blocks until a writer opens it, so a probe that opened it
    // plainly would hang this test instead of failing it.
    ASSERT_EQ (::mkfifo (fifoBundle.getChildFile ("Contents/Resources/moduleinfo.json").getFullPathName().toRawUTF8(), 0644), 0);
    EXPECT_EQ (installer::probeInstallState (fifoBundle, true, referenceVersion).stateText, "INSTALLED");
}

//==============================================================================
TEST (InstallStateProbe, ModuleInfoIsParsedAgainOnlyWhenItChanged)
{
    TempFolder temp;
    auto bundle = productBundle (temp.get(), ".vst3");
    auto info = bundle.getChildFile ("Contents/Resources/moduleinfo.json");
    ASSERT_TRUE (info.getParentDirectory().createDirectory());

    // Many keys, close to the cap: slow to parse, so it must not be parsed at every paint.
    std::string big = "{\"Version\": \"3.1.0\"";
    // Appends short ",\"kN\":1" members until the text is within 64 bytes of the cap; the
    // ASSERT_LE below confirms the result still fits.
    for (int i = 0; big.size() < installer::maxModuleInfoSize - 64; ++i)
        big += ",\"k" + std::to_string (i) + "\":1";
    big += "}";
    ASSERT_LE (big.size(), installer::maxModuleInfoSize);
    writeFile (info, big);
    // Reading the file back checks that the write completed before the cache is first used.
    ASSERT_EQ (readFile (info), big);

    installer::ModuleInfoCache cache;
    // A hundred probes through one cache stand in for repeated paints; each must still give the
    // full state text.
    for (int paint = 0; paint < 100; ++paint)
        ASSERT_EQ (installer::probeInstallState (bundle, true, referenceVersion, &cache).stateText, "v3.1.0 NEEDS UPDATE");
    // Only the first probe parsed the file: the other 99 were answered from the cache.
    EXPECT_EQ (cache.getNumReads(), 1);

    // One change to the module-info file, applied between cache lookups, with the version expected
    // after it; an empty version means none can be read.
    struct Change
    {
        const char* what;
        std::function<void()> apply;
        const char* version;
    };
    // The first change writes two texts of equal length, so the file's size alone cannot show the
    // cache that its content changed.
    const Change changes[] = {
        { "rewritten in place, same size", [&] { writeFile (info, "{\"Version\": \"3.0.9\"}"); writeFile (info, "{\"Version\": \"3.0.8\"}"); }, "3.0.8" },
        { "replaced by another file", [&] { auto other = temp / "new.json"; writeFile (other, "{\"Version\": \"3.2.1\"}");
                                                 // An ASSERT inside the lambda returns from the
                                                 // lambda only, so a failed rename is reported and
                                                 // the checks after apply still run.
                                                 ASSERT_EQ (::rename (other.getFullPathName().toRawUTF8(), info.getFullPathName().toRawUTF8()), 0); }, "3.2.1" },
        { "grown", [&] { writeFile (info, "{\"Version\": \"3.0.0\",  \"x\": 1}"); }, "3.0.0" },
        { "removed", [&] { ASSERT_TRUE (info.deleteFile()); }, "" },
        { "back again", [&] { writeFile (info, "{\"Version\": \"2.0.0\"}"); }, "2.0.0" },
    };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        // The read count is taken before the change so that exactly one new read can be required
        // of the next lookup.
        const auto reads = cache.getNumReads();
        change.apply();
        // readVersion takes the module-info file itself, not the bundle folder.
        EXPECT_EQ (cache.readVersion (info), change.version);
        EXPECT_EQ (cache.getNumReads(), reads + 1);
        // Asked a second time, the cache must give the same version as just after the change.
        EXPECT_EQ (cache.readVersion (info), change.version);
    }
}
