// The contact editor on its own: types per list, the prefix rules, the
// validity test and the checks of OK.
#include "options/contact_editor.h"

#include <gtest/gtest.h>

#include "platform/memory/scripted_ui.h"

namespace tollgate {
namespace {

namespace answer = platform::answer;

// The fixture's own editor and every editor a case builds share one ScriptedUi, so the boxes a
// case expects are all scripted on the same object.
class ContactEditorTest : public ::testing::Test {
 protected:
  // Any box or form the script did not expect becomes a test failure instead of being answered
  // silently.
  ContactEditorTest() {
    ui.onUnexpected = [](const std::string& what) { ADD_FAILURE() << what; };
  }
  // Each answer queued by expectBox must be used by the end of the test, so a leftover answer
  // means an expected box never appeared.
  void TearDown() override { EXPECT_TRUE(ui.exhausted()); }

  // An editor for list `listItem` opened on `text`, as the Accounts page opens it.
  dlgEditNew& open(int listItem, const std::string& text) {
    // listItem has to be set before Load, because the types the combo offers after Load depend on
    // it.
    editor.listItem = static_cast<std::int16_t>(listItem);
    editor.Load();
    editor.txtEmail.setText(text);
    // checkContact maps the leading character to a type and may strip it, so the returned editor
    // already shows the type that the text implies.
    editor.checkContact();
    return editor;
  }

  platform::memory::ScriptedUi ui;
  dlgEditNew editor{ui};
};

TEST_F(ContactEditorTest, EachListOffersItsOwnTypes) {
  struct Case {
    int listItem;
    int offered;
    bool enabled;
  };
  // List 1 offers 2 types, list 2 offers 6, and list 3 offers a single type with the combo
  // disabled.
  for (const Case& c : {Case{1, 2, true}, Case{2, 6, true}, Case{3, 1, false}}) {
    SCOPED_TRACE(c.listItem);
    dlgEditNew e(ui);
    e.listItem = static_cast<std::int16_t>(c.listItem);
    e.Load();
    EXPECT_EQ(e.cbInfoType.listCount(), c.offered);
    EXPECT_EQ(e.cbInfoType.enabled, c.enabled);
  }
  dlgEditNew bulk(ui);
  bulk.listItem = 3;
  bulk.Load();
  EXPECT_EQ(bulk.cbInfoType.listIndex, 0);
  EXPECT_EQ(bulk.caption, " Contact Information");
}

TEST_F(ContactEditorTest, TheLeadingCharacterSelectsTheTypeOnItsList) {
  struct Case {
    int listItem;
    std::string text;
    int position;
    std::string shown;
  };
  // On list 1 a leading '#' selects type 0 and is dropped, while '@' selects type 1 and stays. On
  // list 2 '!' selects 5 and '$' selects 3 with the prefix kept, and a plain address stays at 0.
  // On list 3 the '@' is dropped and type 0 is kept.
  for (const Case& c : {Case{1, "#word", 0, "word"}, Case{1, "@example.org", 1, "@example.org"},
                        Case{2, "!lottery", 5, "!lottery"}, Case{2, "$Winner", 3, "$Winner"},
                        Case{2, "ann@example.org", 0, "ann@example.org"}, Case{3, "@example.org", 0, "example.org"}}) {
    SCOPED_TRACE(std::to_string(c.listItem) + " " + c.text);
    // Each case gets a fresh editor, so the type chosen for one text cannot carry over into the
    // next.
    dlgEditNew e(ui);
    e.listItem = static_cast<std::int16_t>(c.listItem);
    e.Load();
    e.txtEmail.setText(c.text);
    e.checkContact();
    EXPECT_EQ(e.cbInfoType.listIndex, c.position);
    EXPECT_EQ(e.txtEmail.text, c.shown);
  }
}

TEST_F(ContactEditorTest, TypingAPrefixSwitchesTheTypeAsTheKeyIsReleased) {
  auto& e = open(2, "");
  // The switch happens as the key is released, so the type is already 5 after the single '!'.
  e.txtEmail.type('!');
  EXPECT_EQ(e.cbInfoType.listIndex, 5);
  // Ordinary keys typed after the prefix keep the type it chose instead of resetting it to 0.
  for (int key : {'w', 'i', 'n'}) e.txtEmail.type(key);
  EXPECT_EQ(e.txtEmail.text, "!win");
  EXPECT_EQ(e.cbInfoType.listIndex, 5);
}

TEST_F(ContactEditorTest, ChoosingATypeRewritesThePrefix) {
  auto& e = open(2, "word");
  // Choosing a type rewrites the prefix: index 1 puts '@' in front and index 0 removes it. A
  // different prefix such as '#' is replaced, not stacked.
  e.cbInfoType.setListIndex(1);
  EXPECT_EQ(e.txtEmail.text, "@word");
  e.cbInfoType.setListIndex(0);
  EXPECT_EQ(e.txtEmail.text, "word");
  e.txtEmail.setText("#word");
  e.cbInfoType.setListIndex(1);
  EXPECT_EQ(e.txtEmail.text, "@word");
  e.txtEmail.setText("");
  // On empty text only the chosen type's prefix is written, here "^" for index 4.
  e.cbInfoType.setListIndex(4);
  EXPECT_EQ(e.txtEmail.text, "^");
}

TEST_F(ContactEditorTest, IsEMailAddress) {
  struct Case {
    int listItem;
    std::string text;
    bool valid;
  };
  for (const Case& c : {
           // On list 1 a bare word fails and "@ab" passes. Outer blanks are accepted, but an inner
           // blank or a doubled '@' fails. A leading dot or a domain with no dot fails, while
           // one-letter and long endings pass. A '#' text fails on list 1 but passes on list 2.
           Case{1, "ab", false},
           Case{1, "@ab", true},
           Case{3, "@ab", true},
           Case{1, "first.last@example.com", true},
           Case{1, "  ann@example.org  ", true},
           Case{1, "first last@example.com", false},
           Case{1, "ann@@example.com", false},
           Case{1, "ann@example.info", true},
           Case{1, "ann@shop.online", true},
           Case{1, "ann@example.xn--p1ai", true},
           Case{1, "ann@example.c", true},
           Case{1, "ann@example", false},
           Case{1, ".ann@example.org", false},
           Case{1, "ann.example.org", false},
           Case{1, "#lottery", false},
           Case{2, "#lottery", true},
           Case{2, "!ab", true},
       }) {
    SCOPED_TRACE(std::to_string(c.listItem) + " \"" + c.text + "\"");
    dlgEditNew e(ui);
    e.listItem = static_cast<std::int16_t>(c.listItem);
    e.Load();
    e.txtEmail.text = c.text;  // as typed, before any type change
    EXPECT_EQ(e.IsEMailAddress(c.text), c.valid);
  }
}

TEST_F(ContactEditorTest, OkChecksTheValueThenTheDescription) {
  auto& e = open(1, "ab");
  // Show(false) keeps the editor visible without blocking, so OK's checks can be driven one
  // refusal at a time.
  e.Show(false);
  // The value is checked first: "ab" on list 1 is refused before the empty description is looked
  // at.
  ui.expectBox(answer::kOk);
  e.OKButton.click();
  e.txtEmail.setText("ann@example.org");
  // With a valid value OK now refuses the empty description, and the editor stays open with exitOK
  // false.
  ui.expectBox(answer::kOk);
  e.OKButton.click();
  EXPECT_FALSE(e.exitOK);
  EXPECT_TRUE(e.isVisible());
  e.txtDescription.setText("Ann");
  // Only when both checks pass does OK hide the editor and set exitOK.
  e.OKButton.click();
  EXPECT_TRUE(e.exitOK);
  EXPECT_FALSE(e.isVisible());
  EXPECT_EQ(ui.boxTexts(), (std::vector<std::string>{"Contact value is not valid", "Description is required"}));

  e.Show(false);
  // After Cancel, exitOK reads false even though the previous OK left it true.
  e.CancelButton.click();
  EXPECT_FALSE(e.exitOK);
}

}  // namespace
}  // namespace tollgate
