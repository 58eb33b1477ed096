// The information panels in-process: their shared frame (close button, close mark, title,
// content area, closing), the licence and support panels, and how the main screen opens,
// owns and re-fits them.

#include "UiTestSupport.h"

#include "TestSupport.h"

#include <JuceHeader.h>
#include <ProductConstants.h>

namespace
{
using namespace ui_test;

// A reference picture drawn from literal pixel numbers, to hold a painted region against.
juce::Image blank (int width, int height)
{
    // The image is created cleared, then filled with colorDark1, so regions the panel leaves
    // unpainted match its background in the reference.
    juce::Image image (juce::Image::RGB, width, height, true);
    // The Graphics object is a temporary that lives only for this statement, so the fill is
    // finished before the image is returned.
    juce::Graphics (image).fillAll (colorDark1);
    return image;
}

::testing::AssertionResult sameRegion (const juce::Image& actual, const juce::Image& expected, juce::Rectangle<int> area,
                                       int tolerance = 0)
{
    // Every mismatch is counted but only the first is described, so a failure reports the total
    // and one concrete pixel to inspect.
    int differing = 0;
    juce::String first;

    // The area is half-open: a band of (0, 0, 600, 42) checks rows 0 to 41 and columns 0 to 599.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (! near (actual.getPixelAt (x, y), expected.getPixelAt (x, y), tolerance))
            {
                // The post-increment compares the old count with zero, so only the first
                // mismatching pixel builds the message.
                if (differing++ == 0)
                    first << x << "," << y << " is " << actual.getPixelAt (x, y).toDisplayString (false)
                          << ", expected " << expected.getPixelAt (x, y).toDisplayString (false);
            }

    // An AssertionResult rather than a bool lets EXPECT_TRUE print the count, the area and the
    // first pixel when it fails.
    if (differing == 0)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << differing << " pixels differ in " << area.toString() << ", first " << first;
}

// The close mark as it must look: a ring of the given line width in `ring`, and an "X"
// of the given height centred in it.
void drawExpectedCloseMark (juce::Graphics& g, juce::Rectangle<float> ring, float line, float textHeight, juce::Colour colour)
{
    // One colour is set before both the ring and the text, so the mark is drawn in a single
    // colour, as the callers pass it.
    g.setColour (colour);
    g.drawEllipse (ring, line);
    // The "X" is centred in the same box as the ellipse, so it sits inside the ring; the float
    // passed to setFont is the font height.
    g.setFont (textHeight);
    g.drawText ("X", ring, juce::Justification::centred, true);
}

// Each row describes one panel kind, so the frame tests run the same checks over all three.
struct FramedPanel
{
    const char* name;
    // The factory builds a fresh panel for each case, so no state carries over from one geometry
    // to the next.
    std::function<std::unique_ptr<juce::Component>()> make;
    const char* title;   // nullptr: no title line
    // This must agree with contentChild: true for the two panels that expose an editor or a
    // viewport, false for the support panel.
    bool hasContentArea;
};

// Each concrete panel class has its own unit field and no shared base is used here, hence the cast
// chain; any other component is left untouched.
void setUnit (juce::Component& panel, float unit)
{
    if (auto* p = dynamic_cast<panel_eula*> (&panel))
        p->unit = unit;
    else if (auto* c = dynamic_cast<panel_changelog*> (&panel))
        c->unit = unit;
    else if (auto* s = dynamic_cast<panel_support*> (&panel))
        s->unit = unit;
}

// A panel as the main screen opens it: a child of a host that it covers, unit first.
void openIn (juce::Component& host, juce::Component& panel, float unit, int width)
{
    // The host is square, with the width used for both sides.
    host.setSize (width, width);
    // A z-order of -1 adds the panel in front of the host's existing children.
    host.addAndMakeVisible (panel, -1);
    // The unit is set before setBounds because the panel starts with empty bounds, so setBounds
    // changes its size and lays it out; reversing the order would lay it out at the constructor's
    // unit of 9.
    setUnit (panel, unit);
    panel.setBounds (host.getLocalBounds());
    panel.setAlwaysOnTop (true);
}

// What a click on one of its buttons tells the panel.
void clicked (juce::Component& panel, juce::Button& button)
{
    // buttonClicked is called directly, so these tests need neither mouse events nor a message
    // loop; a component of any other type is ignored.
    if (auto* p = dynamic_cast<panel_eula*> (&panel))
        p->buttonClicked (&button);
    else if (auto* c = dynamic_cast<panel_changelog*> (&panel))
        c->buttonClicked (&button);
    else if (auto* s = dynamic_cast<panel_support*> (&panel))
        s->buttonClicked (&button);
}

// The function-local static is built on first use and shared by every test that iterates it.
const std::vector<FramedPanel>& framedPanels()
{
    static const std::vector<FramedPanel> panels {
        { "licence", [] { return std::make_unique<panel_eula> (qf_eula); }, "LICENSE AGREEMENT", true },
        { "changelog", [] { return std::make_unique<panel_changelog> ("T\n- a", "CorvaneReverb3"); }, "CHANGELOG - CORVANEREVERB3", true },
        { "support", [] { return std::make_unique<panel_support>(); }, nullptr, false },
    };
    return panels;
}

// Returns the child that serves as the content area: the licence editor or the change log
// viewport, and nullptr for the support panel.
juce::Component* contentChild (juce::Component& panel)
{
    if (auto* p = dynamic_cast<panel_eula*> (&panel))
        return &p->getEditor();
    if (auto* c = dynamic_cast<panel_changelog*> (&panel))
        return &c->getViewport();
    return nullptr;
}
}

//==============================================================================
TEST (PanelFrame, GeometryTitleAndCloseMark)
{
    // The scoped look and feel is installed for the whole test, so the panel and the reference
    // pictures draw with the same fonts.
    ScopedInstallerLookAndFeel lookAndFeel;
    struct Geometry
    {
        float unit;
        int width;
        juce::Rectangle<int> closeButton, content;
        juce::Point<int> titleStart;
        juce::Rectangle<float> ring;
        float line, xHeight;
    };
    // Row one: 88 × 6 = 528 and 1.5 × 6 = 9. The ring is the rounded close button inset by 2u on
    // each side: 528 + 12 = 540 and 48 − 24 = 24. At 6.15 this gives 541 + 12.3 = 553.3 and 49 −
    // 24.6 = 24.4.
    const Geometry geometries[] = {
        { 6.0f, 600, { 528, 9, 48, 48 }, { 24, 72, 552, 480 }, { 24, 36 }, { 540, 21, 24, 24 }, 1.5f, 18.0f },
        // 541.2, 9.225, 49.2 rounded; the title's 24.6 and 36.9 truncated.
        { 6.15f, 615, { 541, 9, 49, 49 }, { 25, 74, 566, 492 }, { 24, 36 }, { 553.3f, 21.3f, 24.4f, 24.4f }, 1.5375f, 18.45f },
    };

    for (const auto& p : framedPanels())
    {
        for (const auto& geometry : geometries)
        {
            SCOPED_TRACE (juce::String (p.name) + " at unit " + juce::String (geometry.unit));
            juce::Component host;
            auto panel = p.make();
            openIn (host, *panel, geometry.unit, geometry.width);

            // The panel covers the host exactly, as openIn set it.
            EXPECT_EQ (panel->getBounds(), host.getLocalBounds());
            EXPECT_TRUE (panel->isAlwaysOnTop());

            auto& close = buttonNamed (*panel, "X");
            EXPECT_EQ (close.getBounds(), geometry.closeButton);
            // With alpha 0 and no text, the button draws nothing, so the mark in the snapshot
            // comes from the panel's own painting.
            EXPECT_EQ (close.getAlpha(), 0.0f);
            EXPECT_TRUE (close.getButtonText().isEmpty());

            // Bounds are checked only when a content child exists; the next check makes sure that
            // presence matches the table, so a missing child cannot slip through.
            if (auto* content = contentChild (*panel))
            {
                EXPECT_EQ (content->getBounds(), geometry.content);
            }
            EXPECT_EQ (contentChild (*panel) != nullptr, p.hasContentArea);

            // The close mark and the title, pixel for pixel, against pictures drawn from the
            // numbers above. The support panel's tiles and texts start well below the title band.
            const auto image = snapshot (*panel);
            // The reference is the background, the half-alpha mark and, if the panel has one, the
            // title at height 4u with its baseline at titleStart.
            auto expected = blank (geometry.width, geometry.width);
            {
                juce::Graphics g (expected);
                drawExpectedCloseMark (g, geometry.ring, geometry.line, geometry.xHeight, colorLight2.withAlpha (0.5f));

                if (p.title != nullptr)
                {
                    g.setColour (colorLight1);
                    g.setFont (4.0f * geometry.unit);
                    g.drawSingleLineText (p.title, geometry.titleStart.x, geometry.titleStart.y, juce::Justification::left);
                }
            }

            // The band is 7u tall: 42 px at unit 6 and round(43.05) = 43 at 6.15. A tolerance of 2
            // per channel absorbs small anti-aliasing differences.
            const auto titleBand = juce::Rectangle<int> (0, 0, geometry.width, juce::roundToInt (7.0f * geometry.unit));
            EXPECT_TRUE (sameRegion (image, expected, titleBand, 2));

            if (p.title != nullptr)
            {
                // More than 100 title-coloured pixels left of the close button show that text was
                // really drawn, not just matched by an equally empty reference.
                EXPECT_GT (countPixels (image, titleBand.withRight (geometry.closeButton.getX()), colorLight1, 4), 100);
            }
        }
    }
}

// Closing is checked for each panel kind at unit 6.
TEST (PanelFrame, ClosingLeavesTheParentOnly)
{
    ScopedInstallerLookAndFeel lookAndFeel;
    for (const auto& p : framedPanels())
    {
        SCOPED_TRACE (p.name);
        juce::Component host;
        auto panel = p.make();
        openIn (host, *panel, 6.0f, 600);

        auto& close = buttonNamed (*panel, "X");
        // Clicking the close button must detach the panel from its host.
        clicked (*panel, close);

        EXPECT_EQ (panel->getParentComponent(), nullptr);
        // The host has no children left, since the panel was its only one.
        EXPECT_EQ (host.getNumChildComponents(), 0);
        EXPECT_TRUE (panel->isVisible()) << "closing removes the panel; it neither hides nor deletes it";

        // A panel that is not on screen has nothing to leave.
        clicked (*panel, close);
        // A second close on a detached panel must leave it detached and must not fail.
        EXPECT_EQ (panel->getParentComponent(), nullptr);
    }
}

//==============================================================================
TEST (LicencePanel, ShowsTheWholeTextInAnEditableWrappingEditor)
{
    ScopedInstallerLookAndFeel lookAndFeel;
    juce::Component host;
    // The panel is built with the licence text; until it is opened it has the default unit and
    // empty bounds.
    panel_eula panel (qf_eula);
    EXPECT_EQ (panel.unit, 9.0f);
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int>());   // the opener sizes it
    openIn (host, panel, 6.0f, 600);

    auto& editor = panel.getEditor();
    EXPECT_EQ (editor.getText(), qf_eula);
    // The fixed length ties the test to the exact text supplied.
    EXPECT_EQ (editor.getText().length(), 4785);
    EXPECT_TRUE (editor.isMultiLine());
    // A text more than 40 lines tall shows that long lines are wrapped rather than scrolled
    // sideways.
    EXPECT_GT (editor.getTextHeight(), 40 * editor.getFont().getHeight()) << "long lines wrap at the editor's width";
    // The editor is editable and has no password character, as the typing below relies on.
    EXPECT_FALSE (editor.isReadOnly());
    EXPECT_EQ (editor.getPasswordCharacter(), 0);
    EXPECT_TRUE (editor.getName().isEmpty());
    EXPECT_EQ (editor.findColour (juce::TextEditor::textColourId), colorLight2);
    EXPECT_EQ (editor.findColour (juce::TextEditor::outlineColourId), colorDark1);
    EXPECT_EQ (editor.findColour (juce::TextEditor::focusedOutlineColourId), colorDark1);

    // Typed text takes the licence's colour too.
    editor.moveCaretToEnd();
    // Text is inserted at the end through the caret, the same path typing takes.
    editor.insertTextAtCaret ("TYPED");
    EXPECT_TRUE (editor.getText().endsWith ("TYPED"));

    // The editor's surface is the background; the first line's text shows in colorLight2.
    const auto image = snapshot (panel);
    // The top 40 px of the content area must hold over 200 pixels within 30 of colorLight2, which
    // is the licence text itself.
    EXPECT_GT (countPixels (image, { 24, 72, 552, 40 }, colorLight2, 30), 200);
    // y = 60 lies between the 42 px title band and the content top at 72, so only background shows
    // there.
    EXPECT_TRUE (pixelIs (image, 300, 60, colorDark1));
    // The bottom-left corner is also background: the editor paints no surface or outline colour of
    // its own.
    EXPECT_TRUE (pixelIs (image, 2, 598, colorDark1));
}

//==============================================================================
TEST (SupportPanel, TilesTextsAndAbout)
{
    // The look and feel and a temporary home are scoped to this test.
    ScopedInstallerLookAndFeel lookAndFeel;
    TemporaryHome home;
    juce::Component host;
    panel_support panel;
    EXPECT_EQ (panel.unit, 9.0f);
    // All three strings start empty; the folder path is assigned before the panel is opened and
    // drawn.
    EXPECT_TRUE (panel.settingsFolderPath.isEmpty() && panel.productName.isEmpty() && panel.productVersion.isEmpty());

    panel.settingsFolderPath = "/home/user/Music/Quillfen";
    openIn (host, panel, 6.0f, 600);

    // Created in this order, each invisible and listened to.
    juce::StringArray names;
    // getChildren lists children back to front, which here is creation order.
    for (auto* child : panel.getChildren())
        names.add (child->getName());
    EXPECT_EQ (names, juce::StringArray ({ "X", "DISCORD", "MAIL" }));

    // Tiles are (10u, 15u, 10u, 10u) and (10u, 35u, 10u, 10u): at unit 6 that gives y = 90 and y =
    // 210.
    EXPECT_EQ (panel.getDiscordButton().getBounds(), juce::Rectangle<int> (60, 90, 60, 60));
    EXPECT_EQ (panel.getMailButton().getBounds(), juce::Rectangle<int> (60, 210, 60, 60));

    // The about text ends with the settings folder path joined to the settings file name.
    EXPECT_EQ (panel.getAboutText(),
               juce::String ("The Quillfen Toolcrate v") + ProjectInfo::versionString + " cross-platform installater. \n"
                                                                                        "Feel free to drop us a line if you have any suggestions or questions concerning its use. "
                                                                                        "You can edit the default installation paths in the text file found at "
                                                                                        "/home/user/Music/Quillfen/ToolcrateSettings.txt");

    // Everything below the close mark, against a picture drawn from literal boxes and texts
    // (icons aside: they are drawn over their tiles in both).
    const auto image = snapshot (panel);
    auto expected = blank (600, 600);
    {
        juce::Graphics g (expected);
        // Headers are single lines, centred vertically and left-aligned in their boxes.
        const auto header = [&g] (const char* text, juce::Rectangle<float> box, float height, juce::Colour colour) {
            g.setColour (colour);
            g.setFont (height);
            g.drawText (text, box, juce::Justification::centredLeft, true);
        };
        // Body texts wrap top-left into their boxes in colorLight2 at 18 px, up to 20 lines.
        const auto fitted = [&g] (const juce::String& text, juce::Rectangle<int> box) {
            g.setColour (colorLight2);
            g.setFont (18.0f);
            g.drawFittedText (text, box, juce::Justification::topLeft, 20, 0.0f);
        };

        // A header box is 60 px tall and starts 48 px above its tile, so its text sits above the
        // tile.
        header ("DISCORD", { 60, 42, 480, 60 }, 30.0f, colorLight1);
        g.setColour (colorLight2.withAlpha (0.5f));
        // The tile fill is half-alpha colorLight2 with corner radius 1u, its look when no pointer
        // is over it.
        g.fillRoundedRectangle ({ 60, 90, 60, 60 }, 6.0f);
        fitted ("The Quillfen Discord is a vibrant community of musicians and producers, and this is the fastest way to "
                "get answers to simple questions. Just join and drop in the appropriate channel. ",
                { 132, 90, 420, 180 });

        header ("E-MAIL", { 60, 162, 480, 60 }, 30.0f, colorLight1);
        g.setColour (colorLight2.withAlpha (0.5f));
        g.fillRoundedRectangle ({ 60, 210, 60, 60 }, 6.0f);
        fitted ("If you have more complicated questions, or matters that need to remain private, concerning account "
                "information, etc., feel free to email us.",
                { 132, 210, 420, 180 });

        header ("ABOUT QUILLFEN TOOLCRATE", { 60, 342, 480, 60 }, 18.0f, colorLight2);
        fitted (juce::String ("The Quillfen Toolcrate v") + ProjectInfo::versionString
                    + " cross-platform installater. \nFeel free to drop us a line if you have any "
                      "suggestions or questions concerning its use. You can edit the default installation paths in the text "
                      "file found at /home/user/Music/Quillfen/ToolcrateSettings.txt",
                { 60, 390, 480, 180 });
    }

    // The icons are inset by 2u in each tile: 60 + 12 = 72 and 60 − 24 = 36.
    const juce::Rectangle<int> icons[] = { { 72, 102, 36, 36 }, { 72, 222, 36, 36 } };
    // The region starts at y = 60, below the close button's bottom at 57, so the close mark is
    // left to the frame test.
    for (const auto& area : { juce::Rectangle<int> (0, 60, 600, 540) })
    {
        // The reference copy takes the snapshot's own pixels inside the icon boxes, so everything
        // except the icons must match exactly.
        auto masked = expected.createCopy();
        for (auto icon : icons)
            for (int y = icon.getY(); y < icon.getBottom(); ++y)
                for (int x = icon.getX(); x < icon.getRight(); ++x)
                    masked.setPixelAt (x, y, image.getPixelAt (x, y));
        EXPECT_TRUE (sameRegion (image, masked, area));
    }

    // The icons are drawn inside the tiles: the chat icon's black recoloured, the mail icon's
    // near-black left as it is.
    EXPECT_GT (countPixels (image, icons[0], colorDark2, 1), 50);
    // The mail icon's own near-black colour appears unchanged, unlike the chat icon's.
    EXPECT_GT (countPixels (image, icons[1], juce::Colour (29, 29, 27), 1), 50);

    // Tile colour by mouse state, decided at paint time.
    EXPECT_EQ (panel_support::tileColour (panel.getDiscordButton()), colorLight2.withAlpha (0.5f));
}

TEST (SupportPanel, MailLinkIsEscapedExactly)
{
    // The fixed head of every link, with the subject's space escaped as %20.
    const juce::String prefix ("mailto:support@quillfen.com?subject=CorvaneReverb3%20help&body=");
    // The fixed tail: %0A is a newline, %2C a comma and %3A a colon.
    const juce::String prompt ("%0A%0AYour%20problem%2C%20and%20the%20steps%20to%20recreate%20it%2C%20if%20possible%3A%0A");

    struct Case
    {
        const char* os;
        const char* device;
        const char* cpu;
        const char* escaped;
    };
    // Worked cases: é is escaped by its UTF-8 bytes to %C3%A9; "+&=?#" become %2B %26 %3D %3F %23;
    // "%" becomes %25; "(" and ")" stay as they are.
    const Case cases[] = {
        { "Linux", "PC", "Intel(R) Core(TM) i7",
          "Operating%20System%3A%20Linux%0ADevice%3A%20PC%0ACPU%3A%20Intel(R)%20Core(TM)%20i7" },
        { "Linux 6.1", "Caf\xc3\xa9", "x86_64-linux.gnu~1",   // non-ASCII by UTF-8 byte; "_-.~" stay
          "Operating%20System%3A%20Linux%206.1%0ADevice%3A%20Caf%C3%A9%0ACPU%3A%20x86_64-linux.gnu~1" },
        { "A+B&C=D?E#F", "", "100%: \"q\" 'a' $(x)",   // query characters stay inside the body
          "Operating%20System%3A%20A%2BB%26C%3DD%3FE%23F%0ADevice%3A%20%0ACPU%3A%20100%25%3A%20%22q%22%20%27a%27%20%24(x)" },
    };

    for (const auto& c : cases)
    {
        // composeMailLink is static and takes every text as an argument, so the escaping can be
        // checked without this machine's details.
        const auto link = panel_support::composeMailLink ("CorvaneReverb3", "3.2.1", juce::String::fromUTF8 (c.os),
                                                          juce::String::fromUTF8 (c.device), juce::String::fromUTF8 (c.cpu));
        // The body is product, then OS, device and CPU lines; an empty device still leaves
        // "Device: " followed by %0A.
        EXPECT_EQ (link, prefix + "Product%3A%20CorvaneReverb3%203.2.1%0A" + c.escaped + prompt) << c.os;
    }

    // The panel's own link: this machine's texts, the products it was given.
    panel_support panel;
    panel.productName = "CorvaneReverb3";
    panel.productVersion = "3.2.1";
    // getMailLink fills in this machine's texts, so only the parts known here are checked.
    const auto link = panel.getMailLink();
    EXPECT_TRUE (link.startsWith (prefix + "Product%3A%20CorvaneReverb3%203.2.1%0AOperating%20System%3A%20")) << link;
    EXPECT_TRUE (link.endsWith (prompt)) << link;
    // No raw space, newline, quote or '#' survives escaping.
    EXPECT_FALSE (link.containsAnyOf (" \n\"'#"));
    // Exactly one '?' and one '&' remain (the prefix already holds both), so subject and body are
    // the link's only parameters.
    EXPECT_EQ (link.indexOfChar ('?'), link.lastIndexOfChar ('?'));
    EXPECT_EQ (link.indexOfChar ('&'), link.lastIndexOfChar ('&'));
}

TEST (SupportPanel, ButtonsOpenTheirLinksAsOneArgumentAndOnlyXCloses)
{
    ScopedInstallerLookAndFeel lookAndFeel;
    juce::Component host;
    panel_support panel;
    panel.productName = product::name;
    panel.productVersion = product::version;
    openIn (host, panel, 6.0f, 600);

    {
        // Each fake is scoped to one click; the test waits for it to finish before reading what it
        // received.
        testing_support::FakeLinkOpeners fake;
        panel.buttonClicked (&panel.getDiscordButton());
        ASSERT_TRUE (fake.waitUntilDone());
        // The opener receives "1" and the whole link as a single argument.
        EXPECT_EQ (fake.arguments(), (std::vector<std::string> { "1", product::chatInvitation }));
    }
    {
        testing_support::FakeLinkOpeners fake;
        panel.buttonClicked (&panel.getMailButton());
        ASSERT_TRUE (fake.waitUntilDone());
        // The link sent must equal a fresh getMailLink, so it depends on nothing but the panel's
        // inputs.
        EXPECT_EQ (fake.arguments(), (std::vector<std::string> { "1", panel.getMailLink().toStdString() }));
    }
    // The link buttons open links without closing the panel.
    EXPECT_EQ (panel.getParentComponent(), &host);

    // A button of another name does nothing.
    juce::TextButton stranger;
    // The name "x" differs from the close button's "X" only in case, and still does nothing.
    stranger.setName ("x");
    panel.buttonClicked (&stranger);
    EXPECT_EQ (panel.getParentComponent(), &host);

    // Only the panel's own close button detaches it.
    panel.buttonClicked (&panel.getCloseButton());
    EXPECT_EQ (panel.getParentComponent(), nullptr);
}

//==============================================================================
TEST (PanelHosting, ExtrasOpenTheirPanelsOverTheMainScreen)
{
    TemporaryHome home;
    MainComponent mc;
    // No panel exists until its button is clicked.
    EXPECT_EQ (mc.getEulaPanel(), nullptr);

    click (mc, "EULA");
    auto* eula = mc.getEulaPanel();
    ASSERT_NE (eula, nullptr);
    EXPECT_EQ (eula->getParentComponent(), &mc);
    EXPECT_EQ (eula->getBounds(), mc.getLocalBounds());
    EXPECT_TRUE (eula->isAlwaysOnTop() && eula->isVisible());
    // The main screen's unit is its width / 100 here: 600 gives 6, as 650 gives 6.5 further down.
    EXPECT_EQ (eula->unit, 6.0f);
    EXPECT_EQ (eula->getEditor().getText(), qf_eula);
    EXPECT_EQ (mc.getChildren().getLast(), eula);

    click (mc, "SUPPORT");
    auto* support = mc.getSupportPanel();
    ASSERT_NE (support, nullptr);
    // The settings folder lies under the temporary home, so the test touches no real user folder.
    EXPECT_EQ (support->settingsFolderPath, (home / "Music/Quillfen").getFullPathName());
    EXPECT_EQ (support->productName, product::name);
    EXPECT_EQ (support->productVersion, product::version);
    EXPECT_EQ (support->getDiscordButton().getBounds(), juce::Rectangle<int> (60, 90, 60, 60));   // laid out in unit 6
    EXPECT_TRUE (support->getAboutText().endsWith (home.folder.getFullPathName() + "/Music/Quillfen/ToolcrateSettings.txt"));

    click (mc, "CHANGES");
    auto* changelog = mc.getChangelogPanel();
    ASSERT_NE (changelog, nullptr);
    // The bundled change log yields 31 blocks.
    EXPECT_EQ (changelog->getBlocks().size(), 31u);
    EXPECT_EQ (changelog->getContent().getUnit(), 6.0f);
    // The content is as wide as the viewport's visible width, which leaves room for the scroll
    // bar, so it is narrower than 92u = 552.
    EXPECT_EQ (changelog->getContent().getContentWidth(), changelog->getViewport().getMaximumVisibleWidth());
    EXPECT_LT (changelog->getContent().getContentWidth(), 552);   // beside the scroll bar

    // The latest opened is in front; the main screen's own children stay below every panel.
    EXPECT_EQ (mc.getChildren().getLast(), changelog);
    // The licence and support panels are adjacent, and the change log opened after them is in
    // front.
    EXPECT_EQ (mc.getIndexOfChildComponent (eula) + 1, mc.getIndexOfChildComponent (support));

    const auto image = snapshot (mc);
    // Without a panel, (300, 3) shows colorHighlight2; here the panel's background covers it.
    EXPECT_TRUE (pixelIs (image, 300, 3, colorDark1));   // the main screen's stripe is covered
    EXPECT_TRUE (pixelIs (image, 596, 596, colorDark1));   // and its corner dots
}

TEST (PanelHosting, ClosingKeepsThePanelAndReopeningBuildsAFreshOne)
{
    TemporaryHome home;
    MainComponent mc;

    click (mc, "EULA");
    auto* first = mc.getEulaPanel();
    first->getEditor().setText ("edited");
    // Closing goes through the panel's own close button handling.
    first->buttonClicked (&first->getCloseButton());

    EXPECT_EQ (mc.getEulaPanel(), first) << "a closed panel stays owned";
    EXPECT_EQ (first->getParentComponent(), nullptr);
    EXPECT_TRUE (pixelIs (snapshot (mc), 300, 3, colorHighlight2)) << "the main screen shows again";

    // Still re-fitted while closed, without showing.
    mc.setSize (650, 650);
    EXPECT_EQ (first->unit, 6.5f);
    EXPECT_EQ (first->getBounds(), mc.getLocalBounds());
    EXPECT_EQ (first->getParentComponent(), nullptr);

    // A SafePointer becomes null when its component is deleted, which is how the test detects
    // destruction.
    juce::Component::SafePointer<juce::Component> watch (first);
    click (mc, "EULA");
    EXPECT_EQ (watch.getComponent(), nullptr) << "the earlier panel is destroyed";
    EXPECT_EQ (mc.getEulaPanel()->getEditor().getText(), qf_eula) << "edits are gone";
    // The new panel takes the current unit, 6.5, not the default 9.
    EXPECT_EQ (mc.getEulaPanel()->unit, 6.5f);

    // Opening a kind that is still open replaces it too, in front.
    juce::Component::SafePointer<juce::Component> open (mc.getEulaPanel());
    // Opening the change log puts it in front, so the second licence opening must come back to the
    // front.
    click (mc, "CHANGES");
    click (mc, "EULA");
    EXPECT_EQ (open.getComponent(), nullptr);
    EXPECT_EQ (mc.getChildren().getLast(), mc.getEulaPanel());

    // The change log is parsed anew at every opening.
    auto* log = mc.getChangelogPanel();
    // Each opening builds a new change log panel, and its block count is checked again.
    juce::Component::SafePointer<juce::Component> oldLog (log);
    click (mc, "CHANGES");
    EXPECT_EQ (oldLog.getComponent(), nullptr);
    EXPECT_EQ (mc.getChangelogPanel()->getBlocks().size(), 31u);
}

TEST (PanelHosting, EveryPanelFollowsTheMainScreensSize)
{
    TemporaryHome home;
    MainComponent mc;
    click (mc, "EULA");
    click (mc, "SUPPORT");
    click (mc, "CHANGES");

    // 650, 615 and 600 give units 6.5, 6.15 and 6, so the last step also checks shrinking.
    for (int width : { 650, 615, 600 })
    {
        SCOPED_TRACE (width);
        mc.setSize (width, width);
        const auto u = mc.getUnit();
        // At width 615: 88 × 6.15 = 541.2 → 541, 9.225 → 9 and 49.2 → 49.
        const auto close = juce::Rectangle<float> (88.0f * u, 1.5f * u, 8.0f * u, 8.0f * u).toNearestInt();

        // The casts give the initializer list one element type across the three panel classes.
        for (auto* panel : { (juce::Component*) mc.getEulaPanel(), (juce::Component*) mc.getSupportPanel(),
                             (juce::Component*) mc.getChangelogPanel() })
        {
            EXPECT_EQ (panel->getBounds(), mc.getLocalBounds());
            EXPECT_EQ (buttonNamed (*panel, "X").getBounds(), close);
        }

        EXPECT_EQ (mc.getEulaPanel()->unit, u);
        EXPECT_EQ (mc.getSupportPanel()->unit, u);
        EXPECT_EQ (mc.getChangelogPanel()->unit, u);
        EXPECT_EQ (mc.getChangelogPanel()->getContent().getUnit(), u);
        // At width 650 the viewport is (26, 78, 598, 520).
        EXPECT_EQ (mc.getChangelogPanel()->getViewport().getBounds(),
                   juce::Rectangle<float> (4.0f * u, 12.0f * u, 92.0f * u, 80.0f * u).toNearestInt());
    }
}
