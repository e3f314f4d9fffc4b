/*
 * Builds the Qt layout of each form the desktop front end knows, keyed by the model's form name.
 * layOut finds the form's function in a fixed table, casts the model to that form's own type and
 * calls it. Each function asks the FormView for one bound widget per control (v.check, v.line,
 * v.button and so on) and places those widgets in boxes, grids and group boxes. It then ends with
 * finishLayout. Widgets are bound in the order the calls happen, and that order becomes the tab
 * order. A tab strip is drawn as a bar over pages stacked in one grid cell, and the model's
 * visible flags decide which page shows.
 */
#include "desktop/form_layouts.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTreeWidget>
#include <functional>
#include <map>
#include <string>

#include "addin/splash.h"
#include "commands/choose_addresses.h"
#include "desktop/form_view.h"
#include "desktop/qt_text.h"
#include "options/contact_editor.h"
#include "options/options_dialog.h"
#include "options/template_editors.h"
#include "update/update_check.h"

namespace tollgate::desktop {

namespace {

// A new vertical box holding the widgets in the given order; with `stretch`, a stretch after them
// keeps them at the top. The box has no parent until a caller adds it somewhere.
QVBoxLayout* column(std::initializer_list<QWidget*> widgets, bool stretch = false) {
  auto* box = new QVBoxLayout;
  for (auto* widget : widgets) box->addWidget(widget);
  if (stretch) box->addStretch(1);
  return box;
}

// A new horizontal box; with `stretchFirst`, the stretch goes before the widgets so they sit at
// the right edge, as the OK and Cancel rows use it.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets, bool stretchFirst = false) {
  auto* box = new QHBoxLayout;
  if (stretchFirst) box->addStretch(1);
  for (auto* widget : widgets) box->addWidget(widget);
  return box;
}

// Gives `frame` its layout and hands back the same pointer with its own type, so a group or page
// can be built inline inside an addWidget call.
template <class W>
W* framed(W* frame, QLayout* content) {
  frame->setLayout(content);
  return frame;
}

// Pages of a tab strip share one place; only the current one is visible.
QGridLayout* stacked(std::initializer_list<QWidget*> pages) {
  // Every page goes in cell (0,0), so the grid takes the size of the largest page. Zero margins
  // keep the pages flush with the tab bar above them.
  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  for (auto* page : pages) grid->addWidget(page, 0, 0);
  return grid;
}

// A box for a number of `digits` digits, centred.
QLineEdit* narrow(QLineEdit* edit, int digits) {
  // The width of `digits` + 2 zeros plus 12 pixels; for 2 digits that is the width of "0000" plus
  // 12.
  edit->setAlignment(Qt::AlignCenter);
  edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QString(digits + 2, '0')) + 12);
  return edit;
}

QLabel* wrapped(QLabel* label) {
  label->setWordWrap(true);
  return label;
}

void layOutOptions(FormView& v, dlgTGOptions& d) {
  // The banner's label and switch are bound first, so they come first in the tab order, ahead of
  // the tab bar bound just after.
  auto* banner = row({v.label(d.lblTollgateIs), v.check(d.ckTollgateOn)});
  banner->addStretch(1);
  QFont bannerFont = v.font();
  bannerFont.setBold(true);
  // Both banner widgets get the dialog font, bold and 1.3 times its point size.
  bannerFont.setPointSizeF(bannerFont.pointSizeF() * 1.3);
  v.widgetOf(d.lblTollgateIs)->setFont(bannerFont);
  v.widgetOf(d.ckTollgateOn)->setFont(bannerFont);
  auto* tabs = v.tabs(d.tbsOptions);

  // Accounts: one list page per contact list, each with its buttons.
  auto* accounts = v.page(d.tabFrame(0));
  // The inner tab strip chooses among three contact-list pages. Index i picks that list's list
  // box, its six buttons and its page frame.
  auto* listTabs = v.tabs(d.tabCtrl);
  std::vector<QWidget*> listPages;
  for (int i = 0; i <= 2; ++i) {
    auto* list = v.list(d.lstContacts(i));
    list->setMinimumSize(360, 220);
    auto* buttons = column({v.button(d.btnNew(i)), v.button(d.btnEdit(i)), v.button(d.btnRemove(i)),
                            v.button(d.btnApprove(i)), v.button(d.btnBan(i)), v.button(d.btnBulk(i))});
    buttons->addStretch(1);
    // Only the first list's page gets the address-book group, with its import button, under its
    // buttons.
    if (i == 0) buttons->addWidget(framed(v.group(d.frmAddressBook), column({v.button(d.btnImportContacts)})));
    auto* content = new QHBoxLayout;
    content->setContentsMargins(0, 0, 0, 0);
    // The list takes all extra width; the button column keeps its natural width.
    content->addWidget(list, 1);
    content->addLayout(buttons);
    listPages.push_back(framed(v.page(d.frmPage(i)), content));
  }
  auto* accountsLayout = new QVBoxLayout;
  accountsLayout->addWidget(listTabs);
  // The stacked pages get stretch 1, so they take the vertical space left under the inner tab bar.
  accountsLayout->addLayout(stacked({listPages[0], listPages[1], listPages[2]}), 1);
  accounts->setLayout(accountsLayout);

  // Email.
  auto* email = v.page(d.tabFrame(1));
  // The age box is sized for two digits and sits right after its check box, with a stretch behind.
  auto* longer = row({v.check(d.ckDeleteLongerThen), narrow(v.line(d.ebDeleteLongerThen), 2)});
  longer->addStretch(1);
  auto* onNew = new QVBoxLayout;
  onNew->addLayout(longer);
  for (auto* box : {v.check(d.ckDeleteEmptyToFrom), v.check(d.ckDeleteToAndFromEqual), v.check(d.ckAutoApprove),
                    v.check(d.ckAutoReply)})
    onNew->addWidget(box);
  auto* expires = row({v.label(d.lblExpiresIn), narrow(v.line(d.ebQuaranteinedExpiresIn), 2), v.label(d.lblDays)});
  expires->addStretch(1);
  auto* notify = row({v.check(d.ckNotifyOnApproved), v.button(d.btnEditNotifyMessage)});
  notify->addStretch(1);
  auto* emailLayout = new QVBoxLayout;
  emailLayout->addWidget(framed(v.group(d.frmOnNewEmail), onNew));
  emailLayout->addWidget(
      framed(v.group(d.frmOnSendEmail), column({v.check(d.ckNoSignature), v.check(d.ckApproveAllOnSend)})));
  emailLayout->addLayout(expires);
  emailLayout->addWidget(v.check(d.ckDeleteExpiredEmailsOnExit));
  emailLayout->addLayout(notify);
  emailLayout->addStretch(1);
  email->setLayout(emailLayout);

  // Challenge.
  auto* challenge = v.page(d.tabFrame(2));
  // A three-column grid. The codeword box spans columns 1–2, the file name takes column 1 with its
  // browse button in column 2, and rows 2–4 span all three columns. Column 1 alone stretches.
  auto* security = new QGridLayout;
  security->addWidget(v.label(d.lblCodeword), 0, 0);
  security->addWidget(v.line(d.txtCodeword), 0, 1, 1, 2);
  security->addWidget(v.label(d.lblPictureFile), 1, 0);
  security->addWidget(v.line(d.txtFileName), 1, 1);
  auto* browse = v.button(d.btnFileBrowser);
  // The browse button is fixed at the width of "...." plus 24 pixels.
  browse->setFixedWidth(browse->fontMetrics().horizontalAdvance("....") + 24);
  security->addWidget(browse, 1, 2);
  security->addWidget(v.check(d.ckCodewordAsPicture), 2, 0, 1, 3);
  security->addWidget(wrapped(v.label(d.lblPictureMatch)), 3, 0, 1, 3);
  security->addWidget(wrapped(v.label(d.lblCodewordRequired)), 4, 0, 1, 3);
  security->setColumnStretch(1, 1);
  auto* challengeLayout = new QVBoxLayout;
  challengeLayout->addWidget(framed(v.group(d.frmChallengeOptions), row({v.button(d.btnChallenges)})));
  // The three mode options are stacked top to bottom as indexes 2, 1, 0.
  challengeLayout->addWidget(framed(v.group(d.frmChallengeMode),
                                    column({v.option(d.eHandlingMode, 2), v.option(d.eHandlingMode, 1),
                                            v.option(d.eHandlingMode, 0)})));
  challengeLayout->addWidget(framed(v.group(d.frmSecurity), security));
  challengeLayout->addStretch(1);
  challenge->setLayout(challengeLayout);

  // Support.
  auto* support = v.page(d.tabFrame(3));
  // One row: the label, then intercept options 0 and 1, then a stretch.
  auto* rules = row({v.label(d.lblInject), v.option(d.emailIntercept, 0), v.option(d.emailIntercept, 1)});
  rules->addStretch(1);
  auto* supportLayout = new QVBoxLayout;
  supportLayout->addWidget(framed(v.group(d.frmLatestReleases), column({v.check(d.chkForUpgrades)})));
  supportLayout->addWidget(framed(v.group(d.frmRules), rules));
  // The links are listed as index 2 above index 1.
  supportLayout->addWidget(framed(v.group(d.frmLinks), column({v.label(d.lblLink(2)), v.label(d.lblLink(1))})));
  supportLayout->addStretch(1);
  support->setLayout(supportLayout);

  // The settings pages: each row's name, its value and, under it, what it means.
  std::vector<QWidget*> pageWidgets{accounts, email, challenge, support};
  for (std::size_t index = 0; index < d.settingsPages.size(); ++index) {
    auto& page = d.settingsPages[index];
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    grid->setVerticalSpacing(2);
    int line = 0;
    for (auto& field : page.fields) {
      // A null meaning gives an empty tip. The same tip goes on the name, the value and the
      // meaning.
      const QString tip = QString::fromUtf8(field->row.meaning ? field->row.meaning : "");
      // A switch field is shown as a check box; any other field is shown as a line edit.
      QWidget* value = field->isSwitch ? static_cast<QWidget*>(v.check(field->ckValue)) : v.line(field->txtValue);
      auto* meaning = wrapped(v.label(field->lblMeaning));
      // Wide enough that most meanings take two lines.
      meaning->setMinimumWidth(440);
      QFont small = meaning->font();
      small.setPointSizeF(small.pointSizeF() * 0.9);
      meaning->setFont(small);
      // The meaning is drawn smaller (0.9 times) and in the palette's placeholder colour.
      meaning->setForegroundRole(QPalette::PlaceholderText);
      for (QWidget* widget : {static_cast<QWidget*>(v.label(field->lblName)), value, static_cast<QWidget*>(meaning)})
        widget->setToolTip(tip);
      grid->addWidget(v.widgetOf(field->lblName), line, 0);
      grid->addWidget(value, line++, 1);
      grid->addWidget(meaning, line, 1);
      grid->setRowMinimumHeight(line++, 0);
      grid->addItem(new QSpacerItem(0, 6), line++, 0);
    }
    // The page note spans both columns, under the last field.
    if (!page.note.empty()) grid->addWidget(wrapped(new QLabel(QString::fromStdString(page.note))), line++, 0, 1, 2);
    // The stretch on the row after the last one keeps every row at the top of the page.
    grid->setRowStretch(line, 1);
    pageWidgets.push_back(framed(v.page(d.tabFrame(4 + static_cast<int>(index))), grid));
  }

  // The version text sits at the left; after the stretch, OK, Cancel and Apply sit at the right.
  // OK is the default button.
  auto* bottom = row({v.label(d.txtVersionNumber)});
  bottom->addStretch(1);
  for (auto* button : {v.button(d.cmdOK), v.button(d.cmdCancel), v.button(d.cmdApply)}) bottom->addWidget(button);
  v.setDefaultButton(d.cmdOK);

  // All pages, the four fixed ones and the settings pages, share one cell of a framed panel, so
  // the visible one fills it.
  auto* pages = new QFrame;
  pages->setFrameShape(QFrame::StyledPanel);
  auto* pageGrid = new QGridLayout;
  pageGrid->setContentsMargins(0, 0, 0, 0);
  for (auto* page : pageWidgets) pageGrid->addWidget(page, 0, 0);
  pages->setLayout(pageGrid);
  pages->layout()->setContentsMargins(8, 8, 8, 8);
  // Top to bottom: banner, tab bar, page panel (it alone stretches), button row.
  auto* layout = new QVBoxLayout;
  layout->addLayout(banner);
  layout->addWidget(tabs);
  layout->setSpacing(6);
  layout->addWidget(pages, 1);
  layout->addLayout(bottom);
  v.finishLayout(layout);
}

void layOutContactEditor(FormView& v, dlgEditNew& d) {
  // Three label–field rows, with the email field at least 320 pixels wide. A stretch pushes OK and
  // Cancel to the bottom right.
  auto* form = new QFormLayout;
  form->addRow(v.label(d.lblInfoType), v.combo(d.cbInfoType));
  form->addRow(v.label(d.lblEmail), v.line(d.txtEmail));
  form->addRow(v.label(d.lblDescription), v.line(d.txtDescription));
  v.widgetOf(d.txtEmail)->setMinimumWidth(320);
  auto* layout = new QVBoxLayout;
  layout->addLayout(form);
  layout->addStretch(1);
  layout->addLayout(row({v.button(d.OKButton), v.button(d.CancelButton)}, true));
  v.setDefaultButton(d.OKButton);
  v.finishLayout(layout);
}

// The keyword side of the template editors: the list, its help and the
// insert buttons.
QVBoxLayout* keywordColumn(FormView& v, ListBox& keywords, TextBox& help, std::initializer_list<QWidget*> inserts) {
  auto* list = v.list(keywords);
  list->setMaximumWidth(220);
  auto* helpBox = v.text(help);
  helpBox->setMaximumSize(220, 110);
  auto* box = column({list, helpBox});
  for (auto* button : inserts) box->addWidget(button);
  return box;
}

void layOutChallengeEditor(FormView& v, dlgChallengeEditor& d) {
  // The text column on the left takes all extra width; the keyword column sits on the right.
  auto* texts = new QVBoxLayout;
  texts->addLayout(row({v.label(d.lblTitle), v.line(d.txtTitle)}));
  texts->addWidget(v.label(d.lblMessage));
  texts->addWidget(v.line(d.txtMessageSubject));
  auto* body = v.text(d.txtMessage);
  body->setMinimumSize(420, 260);
  texts->addWidget(body, 1);
  auto* content = new QHBoxLayout;
  content->addLayout(texts, 1);
  content->addLayout(keywordColumn(v, d.lstKeywords, d.txtKeyword, {v.button(d.btnInsertSubject), v.button(d.btnInsert)}));
  auto* layout = new QVBoxLayout;
  layout->addLayout(content, 1);
  layout->addLayout(row({v.button(d.OKButton), v.button(d.CancelButton)}, true));
  v.finishLayout(layout);
}

void layOutNotificationEditor(FormView& v, dlgMessageApproved& d) {
  // The same shape as the challenge editor, without the subject line and with a single insert
  // button.
  auto* texts = new QVBoxLayout;
  texts->addLayout(row({v.label(d.lblTitle), v.line(d.txtTitle)}));
  auto* body = v.text(d.txtMessage);
  body->setMinimumSize(420, 240);
  texts->addWidget(body, 1);
  auto* content = new QHBoxLayout;
  content->addLayout(texts, 1);
  content->addLayout(keywordColumn(v, d.lstKeywords, d.txtKeyword, {v.button(d.btnInsert)}));
  auto* layout = new QVBoxLayout;
  layout->addLayout(content, 1);
  layout->addLayout(row({v.button(d.OKButton), v.button(d.CancelButton)}, true));
  v.finishLayout(layout);
}

void layOutChallenges(FormView& v, dlgChallenges& d) {
  // Two list pages are stacked under their tab bar. The buttons form a column: New, Edit and
  // Remove at the top, then a stretch, then OK at the bottom.
  auto* tabs = v.tabs(d.tabCtrl);
  std::vector<QWidget*> pages;
  for (int i = 0; i <= 1; ++i) {
    auto* list = v.list(d.lstContacts(i));
    list->setMinimumSize(320, 200);
    auto* content = new QVBoxLayout;
    content->setContentsMargins(0, 0, 0, 0);
    content->addWidget(list);
    pages.push_back(framed(v.page(d.frmPage(i)), content));
  }
  auto* lists = new QVBoxLayout;
  lists->addWidget(tabs);
  lists->addLayout(stacked({pages[0], pages[1]}), 1);
  auto* buttons = column({v.button(d.btnNew), v.button(d.btnEdit), v.button(d.btnRemove)}, true);
  buttons->addWidget(v.button(d.cmdOK));
  auto* layout = new QHBoxLayout;
  layout->addLayout(lists, 1);
  layout->addLayout(buttons);
  v.setDefaultButton(d.cmdOK);
  // Every key press on the focused control goes to the model's Form_KeyDown, with the key code and
  // shift mask. The model is captured by reference, so it must outlive the view.
  v.onKeyDown([&d](int keyCode, int shift) { d.Form_KeyDown(keyCode, shift); });
  v.finishLayout(layout);
}

void layOutChooser(FormView& v, dlgChooseAddresses& d) {
  auto* list = v.list(d.lstItems);
  list->setMinimumSize(420, 160);
  // Select-all and deselect-all sit at the top, then a stretch, then OK and Cancel at the bottom.
  auto* buttons = column({v.button(d.btnSelectAll), v.button(d.btnDeselectAll)}, true);
  buttons->addWidget(v.button(d.OKButton));
  buttons->addWidget(v.button(d.CancelButton));
  auto* picture = v.picture(d.tollgatePic);
  picture->setAlignment(Qt::AlignTop);
  auto* layout = new QHBoxLayout;
  layout->addWidget(picture);
  layout->addWidget(list, 1);
  layout->addLayout(buttons);
  v.setDefaultButton(d.OKButton);
  v.finishLayout(layout);
}

void layOutUpgradeNotice(FormView& v, frmUpgradePatch& d) {
  auto* picture = new QLabel;
  // This picture is a plain label bound to no control, so refresh never changes it.
  picture->setPixmap(pictureOf("res:101"));
  picture->setAlignment(Qt::AlignTop);
  auto* text = wrapped(v.label(d.upText));
  text->setMinimumWidth(320);
  auto* content = new QHBoxLayout;
  content->addWidget(picture);
  content->addWidget(text, 1);
  auto* layout = new QVBoxLayout;
  layout->addLayout(content, 1);
  layout->addLayout(row({v.button(d.btnDetails), v.button(d.btnOK)}, true));
  v.setDefaultButton(d.btnOK);
  v.finishLayout(layout);
}

void layOutSplash(FormView& v, frmSplash& d) {
  // A frameless splash window. A click on the picture runs Form_Click; a key runs Form_KeyPress
  // with its code, and the shift mask is dropped.
  v.setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
  auto* picture = v.picture(d.splash);
  v.onClick(picture, [&d] { d.Form_Click(); });
  v.onKeyDown([&d](int keyCode, int) { d.Form_KeyPress(keyCode); });
  auto* layout = new QVBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(picture);
  v.finishLayout(layout);
}

// Wraps a layout function typed on one model class into one taking just the view. The dynamic_cast
// on a reference throws std::bad_cast if the view's model is not of that class.
template <class Model>
std::function<void(FormView&)> layoutOf(void (*layOutModel)(FormView&, Model&)) {
  return [layOutModel](FormView& view) { layOutModel(view, dynamic_cast<Model&>(view.model())); };
}

}  // namespace

void layOut(FormView& view) {
  // Built once, on the first call; the key is the model's form name.
  static const std::map<std::string, std::function<void(FormView&)>> kLayouts = {
      {"dlgTGOptions", layoutOf(&layOutOptions)},
      {"dlgEditNew", layoutOf(&layOutContactEditor)},
      {"dlgChallengeEditor", layoutOf(&layOutChallengeEditor)},
      {"dlgMessageApproved", layoutOf(&layOutNotificationEditor)},
      {"dlgChallenges", layoutOf(&layOutChallenges)},
      {"dlgChooseAddresses", layoutOf(&layOutChooser)},
      {"frmUpgradePatch", layoutOf(&layOutUpgradeNotice)},
      {"frmSplash", layoutOf(&layOutSplash)},
  };
  auto found = kLayouts.find(view.model().formName());
  if (found == kLayouts.end()) {
    // An unknown form still goes through finishLayout. With no controls bound, the refresh only
    // sets the window title.
    view.finishLayout(new QVBoxLayout);
    return;
  }
  found->second(view);
}

}  // namespace tollgate::desktop
