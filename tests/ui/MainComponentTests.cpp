// The main screen in-process, without a window: layout, click dispatch, the install engine
// behind INSTALL, hover texts, modifier keys, and what gets painted where.

#include "UiTestSupport.h"

#include <JuceHeader.h>
#include <ProductConstants.h>

namespace
{
using namespace ui_test;
using testing_support::makeFolder;
using testing_support::productBundle;
using testing_support::writeFile;
using testing_support::writeTree;

// The modifier state that the event being handled carries.
struct ScopedModifiers
{
    // Sets JUCE's global current-modifier state, which code reading the modifiers at event time
    // sees in place of a real keyboard; the destructor puts back no modifiers, so later clicks and
    // tests never inherit Shift.
    explicit ScopedModifiers (int flags) { juce::ModifierKeys::currentModifiers = juce::ModifierKeys (flags); }
    ~ScopedModifiers() { juce::ModifierKeys::currentModifiers = juce::ModifierKeys(); }
};

// Writes a minimal module information file into the VST3 bundle, with the version pasted between
// the quotes unchanged, so a test can hand in escapes, padding or very long versions exactly as
// they would appear on disk.
void writeModuleInfo (const juce::File& vst3Bundle, const std::string& version)
{
    writeTree (vst3Bundle, { { "Contents/Resources/moduleinfo.json",
                               "{\n  \"Name\": \"" + std::string (product::name) + "\",\n  \"Version\": \"" + version + "\",\n}\n" } });
}

// A point inside the format tile j, clear of its icon and texts, in pixels at the current unit.
juce::Point<int> tileInterior (const MainComponent& mc, int j)
{
    // Each tile's origin is stored in units and the point sits 42 units right and 3 down from it,
    // then is truncated to pixels. At unit 6, tile 0 gives (46 * 6, 33 * 6) = (276, 198), inside
    // VST3's { 24, 180, 270, 60 }; at 6.5 it gives (299, 214), inside { 26, 195, 292, 65 }.
    const auto unit = mc.getUnit();
    // Indexed by format number, so only 0 (VST3), 1 (CLAP) and 2 (LV2) are valid values of j.
    const float x[] = { 4.0f, 51.0f, 4.0f }, y[] = { 30.0f, 30.0f, 42.0f };
    return { (int) ((x[j] + 42.0f) * unit), (int) ((y[j] + 3.0f) * unit) };
}
}

//==============================================================================
TEST (MainScreen, ChildBoundsFollowTheLayoutUnit)
{
    TemporaryHome home;
    MainComponent mc;

    struct Case
    {
        const char* name;
        juce::Rectangle<int> at600, at650;
    };
    // Each rectangle is a fixed position in units times the unit, rounded. EULA sits at (4, 73.5)
    // units with a side of 10: at 6 that is (24, 441, 60, 60); at 6.5 it is (26, 477.75, 65, 65),
    // which rounds to y 478. The extras step 11.5 units apart, so MANUAL's x of 15.5 units becomes
    // 93, then 100.75, which rounds to 101.
    const Case cases[] = {
        { "EULA", { 24, 441, 60, 60 }, { 26, 478, 65, 65 } },
        { "MANUAL", { 93, 441, 60, 60 }, { 101, 478, 65, 65 } },
        { "WEBSITE", { 162, 441, 60, 60 }, { 176, 478, 65, 65 } },
        { "SUPPORT", { 231, 441, 60, 60 }, { 250, 478, 65, 65 } },
        { "CHANGES", { 300, 441, 60, 60 }, { 325, 478, 65, 65 } },
        { "INSTALL", { 516, 441, 60, 60 }, { 559, 478, 65, 65 } },
        { "SELECT_ALL", { 462, 132, 114, 30 }, { 500, 143, 124, 32 } },   // 500.5, 123.5, 32.5: halves to even
        { "VST3", { 24, 180, 270, 60 }, { 26, 195, 292, 65 } },
        { "CLAP", { 306, 180, 270, 60 }, { 332, 195, 292, 65 } },   // 331.5, 292.5
        { "LV2", { 24, 252, 270, 60 }, { 26, 273, 292, 65 } },
    };

    // A fresh component is 600 px wide and the unit is 6; after resizing to 650 it is 6.5, so at
    // both sizes the unit is a hundredth of the width.
    EXPECT_FLOAT_EQ (mc.getUnit(), 6.0f);
    for (const auto& c : cases)
        EXPECT_EQ (buttonNamed (mc, c.name).getBounds(), c.at600) << c.name;
    // The status line is (4, 90, 92, 3) in units; at 6.5 its height of 19.5 rounds to 20, while
    // its font height stays exactly 3 units.
    EXPECT_EQ (statusLabel (mc).getBounds(), juce::Rectangle<int> (24, 540, 552, 18));

    mc.setSize (650, 650);
    EXPECT_FLOAT_EQ (mc.getUnit(), 6.5f);
    for (const auto& c : cases)
        EXPECT_EQ (buttonNamed (mc, c.name).getBounds(), c.at650) << c.name;
    EXPECT_EQ (statusLabel (mc).getBounds(), juce::Rectangle<int> (26, 585, 598, 20));
    EXPECT_NEAR (statusLabel (mc).getFont().getHeight(), 19.5f, 1.0e-4f);
}

TEST (MainScreen, StartsWithExistingBundlesSelectedAndTheVersionShown)
{
    TemporaryHome home;
    // An existing bundle, whether a folder here or a plain file for CLAP below, makes its format
    // start selected; LV2 has none and starts unselected.
    makeFolder (productBundle (home / ".vst3", ".vst3"));
    makeFolder (home / ".clap");
    writeFile (productBundle (home / ".clap", ".clap"), "x");   // a file counts as a bundle too

    MainComponent mc;
    EXPECT_TRUE (mc.isFormatSelected (0));
    EXPECT_TRUE (mc.isFormatSelected (1));
    EXPECT_FALSE (mc.isFormatSelected (2));
    // With nothing to report, the status line starts out showing the program's version.
    EXPECT_EQ (mc.getStatusText(), ProjectInfo::versionString);
    EXPECT_FALSE (mc.isInstallDone());
    EXPECT_FALSE (mc.isUninstallMode());
}

TEST (MainScreen, SettingsFileDecidesWhereBundlesAreLookedFor)
{
    TemporaryHome home;
    makeFolder (home / "Music/Quillfen");
    // Only the attributes are used, not the element's name. The VST3 folder named here holds no
    // bundle, so VST3 starts unselected; CLAP's path starts with a tilde and must resolve under
    // the home folder.
    writeFile (home / "Music/Quillfen/ToolcrateSettings.txt",
               "<Other VST3_Path=\"" + (home / "plugins/vst3").getFullPathName().toStdString() + "\" CLAP_Path=\"~/plugins/clap\" LV2_Path=\""
                   + (home / "plugins/lv2").getFullPathName().toStdString() + "\"/>");
    makeFolder (productBundle (home / "plugins/lv2", ".lv2"));
    // Once LV2_Path is set, a bundle in the default place does not make LV2 start selected; only
    // the one under the configured folder does.
    makeFolder (productBundle (home / ".lv2", ".lv2"));   // the default place no longer counts

    MainComponent mc;
    EXPECT_EQ (mc.getFormatFolder (1), home / "plugins/clap");
    EXPECT_TRUE ((home / "plugins/clap").isDirectory());   // created at start
    EXPECT_FALSE (mc.isFormatSelected (0));
    EXPECT_TRUE (mc.isFormatSelected (2));
}

TEST (MainScreen, FormatTilesToggleAndSelectAllOnlySelects)
{
    TemporaryHome home;
    MainComponent mc;

    // A format tile toggles its selection on each click.
    click (mc, "VST3");
    EXPECT_TRUE (mc.isFormatSelected (0));
    click (mc, "VST3");
    EXPECT_FALSE (mc.isFormatSelected (0));

    click (mc, "CLAP");
    // SELECT ALL is run twice to show that it is not a toggle: a second click leaves all three
    // formats selected rather than clearing them.
    for (int round = 0; round < 2; ++round)
    {
        click (mc, "SELECT_ALL");
        for (int j = 0; j < 3; ++j)
            EXPECT_TRUE (mc.isFormatSelected (j)) << round << " " << j;
    }

    // Extras change no selection and start no install.
    for (auto* name : { "EULA", "SUPPORT", "CHANGES" })
        click (mc, name);
    EXPECT_FALSE (mc.isInstallDone());
    EXPECT_TRUE (mc.isFormatSelected (1));
}

TEST (MainScreen, InstallWithNothingSelectedTouchesNothingButEndsTheRun)
{
    TemporaryHome home;
    MainComponent mc;
    // Counts every file and folder below the home folder, recursively, so any bundle or folder the
    // install creates would change the number.
    const auto before = home.folder.findChildFiles (juce::File::findFilesAndDirectories, true).size();

    click (mc, "INSTALL");

    // An install with no format selected still counts as a completed run that did not fail.
    EXPECT_TRUE (mc.isInstallDone());
    EXPECT_FALSE (mc.isInstallFailed());
    EXPECT_EQ (home.folder.findChildFiles (juce::File::findFilesAndDirectories, true).size(), before);

    // Once a run is done the format tiles, SELECT ALL and INSTALL are hidden, while the five
    // extras stay clickable.
    for (auto* hidden : { "VST3", "CLAP", "LV2", "SELECT_ALL", "INSTALL" })
        EXPECT_FALSE (buttonNamed (mc, hidden).isVisible()) << hidden;
    for (auto* shown : { "EULA", "MANUAL", "WEBSITE", "SUPPORT", "CHANGES" })
        EXPECT_TRUE (buttonNamed (mc, shown).isVisible()) << shown;
}

TEST (MainScreen, InstallThenUninstallWithShift)
{
    TemporaryHome home;
    // A leftover file inside an existing LV2 bundle, used below to show that an update replaces
    // the whole bundle rather than writing over it.
    writeTree (productBundle (home / ".lv2", ".lv2"), { { "stale.ttl", "old" } });

    {
        // Scoped so this component is gone before the next one reads the disk again.
        MainComponent mc;
        click (mc, "SELECT_ALL");
        click (mc, "INSTALL");

        EXPECT_TRUE (mc.isInstallDone());
        EXPECT_FALSE (mc.isInstallFailed());
        // A successful install clears the selection of every format.
        for (int j = 0; j < 3; ++j)
            EXPECT_FALSE (mc.isFormatSelected (j));
    }

    const auto vst3 = productBundle (home / ".vst3", ".vst3");
    const auto clap = productBundle (home / ".clap", ".clap");
    const auto lv2 = productBundle (home / ".lv2", ".lv2");
    // The three bundle shapes: VST3 is a folder with a Linux shared library and module
    // information, CLAP a single file, and LV2 a folder with a manifest.
    EXPECT_TRUE (vst3.getChildFile ("Contents/x86_64-linux").getChildFile (juce::String (product::name) + ".so").existsAsFile());
    EXPECT_TRUE (vst3.getChildFile ("Contents/Resources/moduleinfo.json").existsAsFile());
    EXPECT_TRUE (clap.existsAsFile());
    EXPECT_TRUE (lv2.getChildFile ("manifest.ttl").existsAsFile());
    EXPECT_FALSE (lv2.getChildFile ("stale.ttl").exists());   // an update starts from nothing

    // Next run: installed bundles start selected; Shift turns INSTALL into uninstall.
    MainComponent mc;
    EXPECT_TRUE (mc.isFormatSelected (0) && mc.isFormatSelected (1) && mc.isFormatSelected (2));
    click (mc, "CLAP");   // keep CLAP

    {
        // Shift is set both globally and through modifierKeysChanged, since the click below reads
        // the global state while the mode flag follows the notification.
        ScopedModifiers shift (juce::ModifierKeys::shiftModifier);
        mc.modifierKeysChanged (juce::ModifierKeys::currentModifiers);
        EXPECT_TRUE (mc.isUninstallMode());
        click (mc, "INSTALL");
    }

    // Only the selected formats are removed; CLAP was deselected and its file stays.
    EXPECT_FALSE (vst3.exists());
    EXPECT_TRUE (clap.existsAsFile());
    EXPECT_FALSE (lv2.exists());
    EXPECT_TRUE (mc.isInstallDone());

    // Shift keeps working in the success state.
    mc.modifierKeysChanged (juce::ModifierKeys());
    EXPECT_FALSE (mc.isUninstallMode());
}

TEST (MainScreen, ClickUsesItsOwnShiftStateNotAStaleOne)
{
    TemporaryHome home;
    const auto clap = productBundle (home / ".clap", ".clap");
    // A CLAP file of a few bytes, so that a reinstall can be told apart from it by its size.
    writeTree (home / ".clap", { { clap.getFileName().toStdString(), "installed" } });

    // Shift went down over the window and came up outside it: no key event told us.
    MainComponent mc;
    // The component is told Shift is down while the global modifier state stays empty, as when the
    // key's release happened outside the window.
    mc.modifierKeysChanged (juce::ModifierKeys (juce::ModifierKeys::shiftModifier));
    ASSERT_TRUE (mc.isUninstallMode());

    // Pointing at a tile shows the label from the modifiers the pointer event carried.
    mc.buttonStateChanged (&buttonNamed (mc, "INSTALL"));
    EXPECT_FALSE (mc.isUninstallMode());

    mc.modifierKeysChanged (juce::ModifierKeys (juce::ModifierKeys::shiftModifier));
    // The mode is put back to uninstall, yet the click is decided by the global modifiers at click
    // time, which hold no Shift, so it installs.
    click (mc, "INSTALL");   // a plain click installs
    EXPECT_TRUE (mc.isInstallDone());
    EXPECT_FALSE (mc.isInstallFailed());
    EXPECT_TRUE (clap.existsAsFile());
    EXPECT_GT (clap.getSize(), 1000) << "reinstalled, not removed";
}

TEST (MainScreen, OnlyShiftSwitchesUninstallMode)
{
    TemporaryHome home;
    MainComponent mc;

    using MK = juce::ModifierKeys;
    struct Step
    {
        int flags;
        bool uninstall;
    };
    // Applied in order against one component, so each step also checks the change from the step
    // before it. Only the Shift bit decides the mode; Ctrl, Alt and mouse-button bits never do.
    const Step steps[] = {
        { MK::ctrlModifier, false },
        { MK::ctrlModifier | MK::altModifier, false },
        { MK::ctrlModifier | MK::shiftModifier, true },
        { MK::shiftModifier | MK::leftButtonModifier, true },   // mouse buttons are not tracked
        { MK::leftButtonModifier, false },
        { MK::altModifier, false },
    };

    for (const auto& step : steps)
    {
        mc.modifierKeysChanged (MK (step.flags));
        EXPECT_EQ (mc.isUninstallMode(), step.uninstall) << step.flags;
    }
}

TEST (MainScreen, HoverTextsFollowTheDisk)
{
    TemporaryHome home;
    MainComponent mc;
    // Created after construction, so the VST3 hover text below can only say "update" if it is
    // worked out from the disk when asked for.
    makeFolder (productBundle (home / ".vst3", ".vst3"));   // appears behind the program's back

    struct Case
    {
        const char* name;
        std::optional<juce::String> text;
    };
    // A bundle that exists, even without module information, gives an update text naming the
    // product's version; absent bundles give an install text. SELECT_ALL and unknown names give no
    // text at all, which is not the same as an empty one.
    const Case cases[] = {
        { "EULA", juce::String ("Click to read End-User License Agreement") },
        { "MANUAL", juce::String ("Click to open product manual in your web browser") },
        { "WEBSITE", juce::String ("Click to open product page on the Quillfen website") },
        { "SUPPORT", juce::String ("Email and Discord support") },
        { "CHANGES", juce::String ("Click to view release notes") },
        { "VST3", "Select to update VST3 to " + juce::String (product::version) },
        { "CLAP", juce::String ("Select to install CLAP") },
        { "LV2", juce::String ("Select to install LV2") },
        { "INSTALL", juce::String ("Click to install selected. Shift-click to uninstall selected") },
        { "SELECT_ALL", std::nullopt },
        { "OTHER", std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (mc.getHoverText (c.name), c.text) << c.name;

    // A state change away from the pointer clears the line, replacing the initial version text.
    mc.buttonStateChanged (&buttonNamed (mc, "SELECT_ALL"));
    EXPECT_EQ (mc.getStatusText(), "");
}

TEST (MainScreen, FailedInstallIsReportedNotShownAsSuccess)
{
    TemporaryHome home;
    // A plain file named as the parent of the CLAP folder, so that folder cannot be created and
    // only the CLAP install fails.
    writeFile (home / "blocker", "a file where a folder should be");
    makeFolder (home / "Music/Quillfen");
    writeFile (home / "Music/Quillfen/ToolcrateSettings.txt",
               "<Toolcrate_Settings CLAP_Path=\"" + (home / "blocker/clap").getFullPathName().toStdString() + "\"/>");

    MainComponent mc;
    click (mc, "VST3");
    click (mc, "CLAP");
    click (mc, "INSTALL");

    EXPECT_TRUE (mc.isInstallDone());
    EXPECT_TRUE (mc.isInstallFailed());
    // The failure text names the failing format first and leaves out formats that succeeded.
    EXPECT_TRUE (mc.getStatusText().startsWith ("CLAP: ")) << mc.getStatusText();
    EXPECT_FALSE (mc.getStatusText().contains ("VST3"));
    EXPECT_TRUE (productBundle (home / ".vst3", ".vst3").isDirectory());   // the other format went ahead

    // The failure stays in view after a hover ends.
    mc.buttonStateChanged (&buttonNamed (mc, "EULA"));
    // A hover ending does not clear a failure, unlike the plain status text in the hover test
    // above.
    EXPECT_TRUE (mc.getStatusText().startsWith ("CLAP: "));

    const auto image = snapshot (mc);
    // The area where the format tiles were, at unit 6 it is (4, 28, 92, 38) in units; the failure
    // picture must use only the warning colour inside it.
    const juce::Rectangle<int> pictureArea (24, 168, 552, 228);
    EXPECT_EQ (countPixels (image, pictureArea, juce::Colour (0xffffaa00), 30), 0);   // no colour of its own
    EXPECT_EQ (countPixels (image, pictureArea, juce::Colours::white, 30), 0);
    EXPECT_GT (countPixels (image, { 216, 240, 168, 84 }, colorHighlight4), 1000);   // the warning sign
    EXPECT_GT (countPixels (image, { 24, 330, 552, 66 }, colorHighlight4), 200);   // "FAILED!"
    EXPECT_EQ (countPixels (image, pictureArea, colorHighlight1), 0);   // no success icon
    EXPECT_LT (countPixels (image, pictureArea, colorLight1, 2), 50);   // no "SUCCESS!" (edges of white may pass)
}

TEST (MainScreen, AnUnusableSettingsFileIsSaidOnTheStatusLine)
{
    struct Case
    {
        std::string bytes;
        const char* notice;
    };
    const Case cases[] = {
        { "<Toolcrate_Settings CLAP_Path=\"/opt/caf\xe9\"/>", "Settings file not read (not UTF-8): using the default folders" },   // Latin-1
        { "<Toolcrate_Settings CLAP_Path=\"plugins/clap\"/>", "CLAP_Path is not an absolute path: using the default folder" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.notice);
        // A fresh home per case, so one case's settings file never reaches the next.
        TemporaryHome home;
        ASSERT_TRUE ((home / "Music/Quillfen").createDirectory());
        const auto settings = home / "Music/Quillfen/ToolcrateSettings.txt";
        // Written as raw bytes so the invalid sequence reaches the disk unchanged.
        ASSERT_TRUE (settings.replaceWithData (c.bytes.data(), c.bytes.size()));

        MainComponent mc;
        EXPECT_EQ (mc.getStatusText(), c.notice);
        EXPECT_EQ (mc.getFormatFolder (1), home / ".clap");

        // A hover's text replaces it for the hover only; an install's outcome for good.
        mc.buttonStateChanged (&buttonNamed (mc, "EULA"));
        EXPECT_EQ (mc.getStatusText(), juce::String (c.notice));
        // The notice comes back after a hover over a format tile as well as over an extra.
        mc.buttonStateChanged (&buttonNamed (mc, "VST3"));
        EXPECT_EQ (mc.getStatusText(), juce::String (c.notice));
        // Nothing exists, so nothing is selected and the install ends at once; its outcome
        // replaces the notice, and a later hover then leaves the line empty.
        click (mc, "INSTALL");
        mc.buttonStateChanged (&buttonNamed (mc, "EULA"));
        EXPECT_EQ (mc.getStatusText(), "");

        juce::MemoryBlock after;
        ASSERT_TRUE (settings.loadFileAsData (after));
        // Compares the bytes after the run with the ones written, so the program neither rewrote
        // nor repaired the file.
        EXPECT_EQ (std::string (static_cast<const char*> (after.getData()), after.getSize()), c.bytes) << "the file is left alone";
    }
}

TEST (MainScreen, WithoutAUsableHomeFolderNothingIsInstalledAndTheReasonShows)
{
    {
        // Scoped to this block, so the checks on the root folder below run after the component is
        // gone.
        testing_support::ScopedEnv home ("HOME", "/tmp/caf\xe9-home");   // not UTF-8: JUCE would split it wrongly
        MainComponent mc;
        EXPECT_TRUE (mc.getStatusText().contains ("not a valid UTF-8 path")) << mc.getStatusText();
        EXPECT_TRUE (mc.getStatusText().contains ("nothing can be installed")) << mc.getStatusText();
        const auto notice = mc.getStatusText();
        mc.buttonStateChanged (&buttonNamed (mc, "CHANGES"));
        EXPECT_EQ (mc.getStatusText(), notice) << "back once a hover ends";

        // Without a usable home no format folder is known; each is an empty juce::File and none
        // starts selected.
        for (int j = 0; j < 3; ++j)
        {
            EXPECT_EQ (mc.getFormatFolder (j), juce::File()) << j;
            EXPECT_FALSE (mc.isFormatSelected (j));
        }

        click (mc, "SELECT_ALL");
        // Even with every format selected, each one fails on its own, and the reasons are joined
        // with "; " in format order.
        click (mc, "INSTALL");
        EXPECT_TRUE (mc.isInstallFailed());
        EXPECT_TRUE (mc.getStatusText().startsWith ("VST3: The home folder")) << mc.getStatusText();
        EXPECT_TRUE (mc.getStatusText().contains ("; LV2: ")) << mc.getStatusText();
    }

    for (auto* extension : { ".vst3", ".clap", ".lv2" })
    {
        // Checks that no bundle landed in folders directly under the root, where an empty home
        // folder would put them.
        const auto bundle = productBundle (juce::File ("/").getChildFile (extension), extension);
        EXPECT_FALSE (bundle.exists()) << bundle.getFullPathName();
    }
}

//==============================================================================
TEST (MainScreenPainting, FixedElementsAtTwoWidths)
{
    TemporaryHome home;
    MainComponent mc;

    for (int width : { 600, 650 })
    {
        SCOPED_TRACE (width);
        mc.setSize (width, width);
        const auto u = mc.getUnit();
        const auto image = snapshot (mc);
        // Turns positions in units into pixels by truncation, matching how the expected points
        // scale with the width.
        const auto at = [u] (float x, float y) { return juce::Point<int> ((int) (x * u), (int) (y * u)); };

        // At width 600 these sample (300, 3), (300, 9), (300, 372), (300, 165) and (300, 429): the
        // stripe, plain background, the empty FORMATS space and the two rules.
        auto p = at (50, 0.5f);
        EXPECT_TRUE (pixelIs (image, p.x, p.y, colorHighlight2));   // top stripe
        p = at (50, 1.5f);
        EXPECT_TRUE (pixelIs (image, p.x, p.y, colorDark1));
        p = at (50, 62);
        EXPECT_TRUE (pixelIs (image, p.x, p.y, colorDark1));   // empty FORMATS space
        p = at (50, 27.6f);
        EXPECT_TRUE (pixelIs (image, p.x, p.y, colorLight2));   // FORMATS rule
        p = at (50, 71.6f);
        EXPECT_TRUE (pixelIs (image, p.x, p.y, colorLight2));   // EXTRAS rule

        // The corner dots: an L of three, 1.5 units in from the right and bottom edges.
        const auto dot = over (colorLight2, 0.5f);
        const auto w = (float) width;
        // At 600 the dots fall 9 and 21 px from the right and bottom edges; the fourth corner of
        // that 2 by 2 grid is checked below as background, which makes the L.
        for (auto [dx, dy] : { std::pair { 1.5f, 1.5f }, std::pair { 1.5f, 3.5f }, std::pair { 3.5f, 1.5f } })
            EXPECT_TRUE (pixelIs (image, (int) (w - dx * u), (int) (w - dy * u), dot, 3));
        EXPECT_TRUE (pixelIs (image, (int) (w - 3.5f * u), (int) (w - 3.5f * u), colorDark1));

        // Extras tiles and INSTALL in their plain colour, the SELECT ALL tile faint.
        for (auto* name : { "EULA", "MANUAL", "WEBSITE", "SUPPORT", "CHANGES", "INSTALL" })
        {
            const auto b = buttonNamed (mc, name).getBounds();
            // Sampled one unit inside the left edge at the vertical centre, away from the icon and
            // label.
            EXPECT_TRUE (pixelIs (image, b.getX() + (int) u, b.getCentreY(), over (colorLight2, 0.5f))) << name;
        }
        const auto sa = buttonNamed (mc, "SELECT_ALL").getBounds();
        EXPECT_TRUE (pixelIs (image, sa.getX() + (int) u, sa.getCentreY(), over (colorLight2, 0.1f)));
    }
}

TEST (MainScreenPainting, FormatTilesShowStateAndSelection)
{
    TemporaryHome home;
    writeModuleInfo (productBundle (home / ".vst3", ".vst3"), "3.1.0");   // older: needs an update
    makeFolder (home / ".clap");
    writeFile (productBundle (home / ".clap", ".clap"), "x");   // installed, no version

    MainComponent mc;
    click (mc, "LV2");   // selected but not installed

    for (int width : { 600, 650 })
    {
        SCOPED_TRACE (width);
        mc.setSize (width, width);
        const auto image = snapshot (mc);

        // One fill per tile in format order: VST3 needs an update, CLAP is installed, LV2 is not
        // installed.
        const juce::Colour fills[] = { over (colorHighlight4, 0.9f), over (colorHighlight2, 0.9f), over (colorLight2, 0.35f) };

        for (int j = 0; j < 3; ++j)
        {
            const auto inside = tileInterior (mc, j);
            EXPECT_TRUE (pixelIs (image, inside.x, inside.y, fills[j])) << j;

            // Every tile is selected here (two bundles exist, LV2 was clicked): the outline
            // straddles the tile's left edge.
            const auto b = buttonNamed (mc, format_names[j]).getBounds();
            // The pixel just left of the tile's left edge lies outside the tile but under its
            // selection outline.
            EXPECT_TRUE (pixelIs (image, b.getX() - 1, b.getCentreY(), colorHighlight3)) << j;
        }
    }

    // Deselecting removes the outline at the next paint; the fill stays.
    click (mc, "CLAP");
    const auto image = snapshot (mc);
    const auto b = buttonNamed (mc, "CLAP").getBounds();
    // The same pixel outside CLAP's tile shows plain background once it is deselected.
    EXPECT_TRUE (pixelIs (image, b.getX() - 1, b.getCentreY(), colorDark1));

    // The disk is read at every paint: the bundle removed behind our back shows at once.
    ASSERT_TRUE (productBundle (home / ".clap", ".clap").deleteFile());
    const auto after = snapshot (mc);
    const auto inside = tileInterior (mc, 1);
    EXPECT_TRUE (pixelIs (after, inside.x, inside.y, over (colorLight2, 0.35f)));
}

TEST (MainScreenPainting, SuccessPictureReplacesTheFormatTiles)
{
    TemporaryHome home;
    MainComponent mc;
    const auto installTile = buttonNamed (mc, "INSTALL").getBounds();
    // At 600 the tile is { 516, 441, 60, 60 }; moved down 21 px and trimmed by 40 it becomes {
    // 516, 502, 60, 20 }, the strip just below the tile where its label is drawn.
    const auto labelArea = installTile.translated (0, 21).withTrimmedTop (40);

    const auto labelPixels = [&] (const juce::Image& image) { return countPixels (image, labelArea, colorLight2, 40); };
    // Counted before the install, as the baseline for the label both after success and with Shift.
    const auto installLabel = labelPixels (snapshot (mc));

    click (mc, "INSTALL");
    auto image = snapshot (mc);

    const juce::Rectangle<int> pictureArea (24, 168, 552, 228);
    EXPECT_GT (countPixels (image, { 96, 240, 408, 84 }, colorHighlight1), 200);   // the recoloured install icon
    EXPECT_GT (countPixels (image, pictureArea, colorLight1), 200);   // "SUCCESS!"
    for (int j = 0; j < 3; ++j)
    {
        const auto inside = tileInterior (mc, j);
        EXPECT_FALSE (pixelIs (image, inside.x, inside.y, over (colorLight2, 0.35f))) << "tile " << j << " still drawn";
    }
    // A point inside where SELECT ALL sat at 600 px, now plain background.
    EXPECT_TRUE (pixelIs (image, 470, 140, colorDark1));   // no SELECT ALL tile

    // The INSTALL tile stays, plain; its icon keeps its own colour after the success picture.
    EXPECT_TRUE (pixelIs (image, installTile.getX() + 6, installTile.getCentreY(), over (colorLight2, 0.5f)));
    EXPECT_EQ (countPixels (image, installTile, colorHighlight1), 0);
    // The same count of label pixels shows the label still reads INSTALL after success.
    EXPECT_EQ (labelPixels (image), installLabel);

    // With Shift its label reads UNINSTALL, a longer word.
    mc.modifierKeysChanged (juce::ModifierKeys (juce::ModifierKeys::shiftModifier));
    image = snapshot (mc);
    EXPECT_GT (labelPixels (image), installLabel);
}

TEST (MainScreenPainting, AVersionOfAnyLengthIsReadAndStaysInsideItsTile)
{
    struct Case
    {
        const char* what;
        std::string version;   // as written between the quotes of the module information
        bool needsUpdate;
    };

    // Escapes in the JSON string are decoded before comparing, so that case needs an update. Very
    // long or padded versions must still be read, and text after the version that looks like a
    // state word must not turn into the tile's state.
    const Case cases[] = {
        { "written with an escape", "\\u0033.1.0", true },
        { "10 KB long", std::string (10240, '9'), false },
        { "padded with spaces up to a state word of its own", "3.2.1" + std::string (3000, ' ') + "NEEDS UPDATE", false },
        { "an older one, long", "3.1.0-" + std::string (10240, 'x'), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryHome home;
        writeModuleInfo (productBundle (home / ".vst3", ".vst3"), c.version);
        MainComponent mc;
        // Bundles that exist start selected, so this click deselects VST3.
        click (mc, "VST3");   // not selected: no outline over the edges looked at below
        const auto image = snapshot (mc);

        const auto vst3 = buttonNamed (mc, "VST3").getBounds();
        const auto fill = over (c.needsUpdate ? colorHighlight4 : colorHighlight2, 0.9f);
        const auto inside = tileInterior (mc, 0);
        EXPECT_TRUE (pixelIs (image, inside.x, inside.y, fill));

        // The text keeps the tile's margin of 1.5 units on the right, as on the left.
        const juce::Rectangle<int> margin (vst3.getRight() - 8, vst3.getY() + 6, 6, vst3.getHeight() - 12);
        EXPECT_EQ (countPixels (image, margin, fill, 2), margin.getWidth() * margin.getHeight());
    }
}

TEST (MainScreenPainting, TileStateLinesShortenTheVersionNeverTheState)
{
    TemporaryHome home;
    MainComponent mc;   // its look-and-feel gives the fonts their face
    // 2.55 units at a unit of 6, which is 15.3 px; 192 px is 32 units.
    const juce::Font font (2.55f * 6.0f);
    const float width = 192.0f;   // a tile's text area at 600 px

    struct Case
    {
        const char* version;
        const char* stateName;
        const char* whole;   // the line when it fits; nullptr when it must be shortened
    };

    const Case cases[] = {
        { "", "NOT INSTALLED", "NOT INSTALLED" },
        { "", "INSTALLED", "INSTALLED" },
        { "3.1.0", "NEEDS UPDATE", "v3.1.0 NEEDS UPDATE" },
        { "99999999999999999999999999999999", "INSTALLED", nullptr },
        { "3.2.1 NEEDS UPDATE NEEDS UPDATE", "INSTALLED", nullptr },
        { "3.1.0 WWWWWWWWWWWWWWWWWWWWWWWWW", "NEEDS UPDATE", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.version);
        installer::InstallState state;
        state.bundleExists = true;
        state.installedVersion = c.version;
        state.stateName = c.stateName;
        // Builds the state text the way the tile does: "v", the version and a blank before the
        // state name, or the state name alone when there is no version.
        state.stateText = (state.installedVersion.isEmpty() ? "" : "v" + state.installedVersion + " ") + state.stateName;

        const auto line = fitTileStateLine (state, font, width);

        if (c.whole != nullptr)
        {
            EXPECT_EQ (line, c.whole);
            continue;
        }

        EXPECT_LE (font.getStringWidthFloat (line), width) << line;
        EXPECT_TRUE (line.endsWith ("... " + juce::String (c.stateName))) << line;
        // Takes the text between the first "v" and the last "... ", so a version that itself
        // contains state words or dots is still cut at the ellipsis added in front of the real
        // state.
        const auto shownVersion = line.fromFirstOccurrenceOf ("v", false, false).upToLastOccurrenceOf ("... ", false, false);
        // Shortening keeps the leading "v" and at least five characters from the start of the
        // version; the state name is never cut.
        EXPECT_TRUE (line.startsWith ("v") && state.installedVersion.startsWith (shownVersion) && shownVersion.length() >= 5) << line;
    }
}

TEST (MainScreenPainting, ALongFailureEndsInAnEllipsisAtTheStatusLinesOwnFontWidth)
{
    TemporaryHome home;
    makeFolder (home / "Music/Quillfen");
    const auto missing = (home / "an-unmounted-drive-with-a-long-name/plugins").getFullPathName().toStdString();
    std::string attributes;

    for (auto* format : { "VST3", "CLAP", "LV2" })
    {
        const auto link = home / (std::string ("link-to-the-") + format + "-folder-on-the-unmounted-drive").c_str();
        // Each format's path is a symbolic link to a folder that does not exist, so each install
        // fails, and since every message includes the long path, the joined text is far wider than
        // the status line.
        ASSERT_EQ (::symlink (missing.c_str(), link.getFullPathName().toRawUTF8()), 0);
        attributes += std::string (" ") + format + "_Path=\"" + link.getFullPathName().toStdString() + "\"";
    }

    writeFile (home / "Music/Quillfen/ToolcrateSettings.txt", "<Toolcrate_Settings" + attributes + "/>");

    MainComponent mc;
    click (mc, "SELECT_ALL");
    click (mc, "INSTALL");
    ASSERT_TRUE (mc.isInstallFailed());
    const auto text = mc.getStatusText();
    ASSERT_TRUE (text.contains ("; LV2: ")) << text;

    auto& line = statusLabel (mc);
    const auto area = line.getBounds();

    // How much ink each column of the status line holds, from the first that holds any.
    const auto inkProfile = [&] {
        const auto image = snapshot (mc);
        std::vector<int> columns;

        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            int ink = 0;

            for (int y = area.getY(); y < area.getBottom(); ++y)
                ink += image.getPixelAt (x, y).getGreen() - colorDark1.getGreen();

            if (ink > 0 || ! columns.empty())
                columns.push_back (ink);
        }

        while (! columns.empty() && columns.back() == 0)
            columns.pop_back();

        return columns;
    };

    const auto whole = inkProfile();
    // The long text must cover more than 90% of the line, 496 of 552 px at 600, yet stop short of
    // its edge.
    ASSERT_GT (whole.size(), (size_t) area.getWidth() * 9 / 10) << "the text does not fill the line";
    EXPECT_LT (whole.size(), (size_t) area.getWidth()) << "ink up to the line's edge";

    // It ends in an ellipsis: low dots, where letters reach up to the top of the text.
    const auto image = snapshot (mc);
    // The first row in column x that differs from the background, or the bottom of the line when
    // the column is empty.
    const auto topOfInk = [&] (int x) {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            if (! near (image.getPixelAt (x, y), colorDark1, 12))
                return y;

        return area.getBottom();
    };

    int lastInk = area.getRight() - 1, textTop = area.getBottom();

    // Walks left from the line's right edge to the last column holding any ink.
    while (topOfInk (lastInk) == area.getBottom())
        --lastInk;

    for (int x = area.getX(); x <= lastInk; ++x)
        textTop = std::min (textTop, topOfInk (x));

    // The last six inked columns must have their highest ink below the midpoint between the top of
    // the text and the bottom of the line, as dots do and letters' tops do not.
    for (int x = lastInk - 5; x <= lastInk; ++x)
        EXPECT_GT (topOfInk (x), textTop + (area.getBottom() - textTop) / 2) << "not a dot at x " << x;

    // The same first words on their own, which fit: drawn as wide as in the long text, not
    // squeezed to make more of it fit.
    line.setText (text.substring (0, 24), juce::dontSendNotification);
    const auto start = inkProfile();
    ASSERT_GT (start.size(), 60u);
    long best = -1, total = 0;

    for (auto ink : start)
        total += ink;

    // Compared in bins a few pixels wide, so that where a glyph's edge falls within a pixel
    // does not count.
    constexpr long bin = 10;

    // Tries offsets of up to 3 px either way and keeps the smallest difference, so a whole-pixel
    // shift of where the text starts is not counted.
    for (long shift = -3; shift <= 3; ++shift)
    {
        long difference = 0;

        for (long first = 0; first < (long) start.size(); first += bin)
        {
            long inStart = 0, inWhole = 0;

            for (auto x = first; x < std::min (first + bin, (long) start.size()); ++x)
            {
                inStart += start[(size_t) x];
                inWhole += x + shift >= 0 && x + shift < (long) whole.size() ? whole[(size_t) (x + shift)] : 0;
            }

            difference += std::abs (inStart - inWhole);
        }

        best = best < 0 ? difference : std::min (best, difference);
    }

    // The best difference must stay under 12% of the short text's total ink; a squeezed long text
    // would spread the same words over fewer columns and miss that.
    EXPECT_LT (best * 100 / total, 12) << "the long text is drawn narrower than the same words alone";
}

//==============================================================================
TEST (FixedTexts, TablesAndLicenceText)
{
    EXPECT_EQ (extra_names, juce::StringArray ({ "EULA", "MANUAL", "WEBSITE", "SUPPORT", "CHANGES" }));
    // Six format names but only three extensions; the main screen's tests use only the first
    // three.
    EXPECT_EQ (format_names, juce::StringArray ({ "VST3", "CLAP", "LV2", "AAX", "AudioUnit V2", "AudioUnit V3" }));
    EXPECT_EQ (format_extensions, juce::StringArray ({ ".vst3", ".clap", ".lv2" }));

    // The licence: plain ASCII, eight paragraphs, lines unwrapped, ending ". ".
    EXPECT_EQ (qf_eula.length(), 4785);
    // As many UTF-8 bytes as characters, so every character is ASCII.
    EXPECT_EQ (qf_eula.getNumBytesAsUTF8(), (size_t) 4785);
    EXPECT_TRUE (qf_eula.endsWith (". "));
    EXPECT_FALSE (qf_eula.containsChar ('\r') || qf_eula.containsChar ('\t'));

    const auto lines = juce::StringArray::fromLines (qf_eula);
    std::vector<int> lengths;
    for (const auto& line : lines)
        lengths.push_back (line.length());

    // Empty entries are the blank lines between paragraphs; the other numbers are whole paragraphs
    // or lines, each kept on one line.
    EXPECT_EQ (lengths, (std::vector<int> { 208, 0, 295, 282, 0, 577, 0, 757, 0, 362, 0, 756, 0, 303, 358, 0, 393, 477 }));
    EXPECT_EQ (lines[0], lines[0].toUpperCase());   // the notice in capitals
    EXPECT_EQ (lines[9], lines[9].toUpperCase());   // the disclaimer in capitals
    EXPECT_TRUE (qf_eula.contains ("Quillfen") && qf_eula.contains ("QUILLFEN"));

    // Letters, digits, blanks, line feeds and exactly this punctuation, each used.
    const juce::String punctuation ("\"'(),-./:;");
    juce::String used;
    // Collects each distinct character that is not a letter, digit, blank or line feed, in order
    // of first use.
    for (auto c : qf_eula)
        if (! juce::CharacterFunctions::isLetterOrDigit (c) && c != ' ' && c != '\n' && ! used.containsChar (c))
            used += juce::String::charToString (c);
    for (auto c : punctuation)
        EXPECT_TRUE (used.containsChar (c)) << "unused: " << juce::String::charToString (c);
    // Together with the loop above, the set of punctuation used must equal these ten characters
    // exactly, none missing and none extra.
    EXPECT_TRUE (used.containsOnly (punctuation)) << used;
}
