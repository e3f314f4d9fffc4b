/*
 * Shows a form model as a Qt dialog and keeps the two in step. Each factory (check, line, list and
 * so on) creates a widget and connects its user signals so they dispatch the matching model
 * handler. It also binds a pull that copies the control's state back into the widget. dispatch
 * runs a handler through the QtUi and then refresh runs every pull and moves focus to the model's
 * active control. refreshing_ drops any dispatch a pull would set off. eventFilter turns mouse
 * presses, focus changes and key events on bound widgets into model calls. A layout calls the
 * factories first and finishLayout last.
 */
#include "desktop/form_view.h"

#include <QApplication>
#include <QTextCursor>
#include <algorithm>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTextBlock>
#include <QTreeWidget>

#include "desktop/qt_text.h"
#include "desktop/qt_ui.h"
#include "platform/error.h"

namespace tollgate::desktop {

namespace {

// A QString position of `text` from a byte offset of its UTF-8 form, and back.
int charsFromBytes(const QString& text, int bytes) {
  // The byte offset is clamped to the text, and the characters in that many UTF-8 bytes are
  // counted. In "éa", where é takes two bytes, byte offset 3 gives position 2.
  const QByteArray utf8 = text.toUtf8();
  bytes = std::clamp(bytes, 0, static_cast<int>(utf8.size()));
  return static_cast<int>(QString::fromUtf8(utf8.left(bytes)).size());
}
int bytesFromChars(const QString& text, int chars) {
  // The inverse: the position is clamped to the text, and the UTF-8 size of the text before it is
  // taken. In "éa", position 1 gives byte offset 2.
  return static_cast<int>(text.left(std::clamp(chars, 0, static_cast<int>(text.size()))).toUtf8().size());
}

// The keys the models know by code: backspace and the printable ASCII
// characters; 0 for every other key.
int keyAsciiOf(const QKeyEvent& key) {
  // Enter, arrows, function keys and any non-ASCII character all give 0.
  if (key.key() == Qt::Key_Backspace) return 8;
  const QString typed = key.text();
  if (typed.size() == 1 && typed[0].unicode() >= 32 && typed[0].unicode() < 127) return typed[0].unicode();
  return 0;
}

int shiftMaskOf(Qt::KeyboardModifiers modifiers) {
  // Bit 1 is Shift, bit 2 is Ctrl and bit 4 is Alt, so Ctrl+Shift gives 3. Other modifiers are
  // ignored.
  return ((modifiers & Qt::ShiftModifier) ? 1 : 0) | ((modifiers & Qt::ControlModifier) ? 2 : 0) |
         ((modifiers & Qt::AltModifier) ? 4 : 0);
}

// Approximate width of `units` horizontal dialog units: a quarter of the
// average character width each.
int dialogUnits(const QWidget& widget, int units) {
  // The multiply comes before the integer divide; with an average width of 8 pixels, 30 units give
  // 60 pixels.
  return widget.fontMetrics().averageCharWidth() * units / 4;
}

// The items' texts alone, compared against what a list or combo last showed, to decide whether to
// rebuild it.
std::vector<std::string> textsOf(const ListBox& list) {
  std::vector<std::string> texts;
  texts.reserve(list.items.size());
  for (const auto& item : list.items) texts.push_back(item.text);
  return texts;
}

void pullCommon(const Control& control, QWidget& widget) {
  // isHidden() equal to `visible` means the widget and the model disagree. Only then is visibility
  // set, so a refresh does not show or hide widgets that are already right.
  widget.setEnabled(control.enabled);
  if (widget.isHidden() == control.visible) widget.setVisible(control.visible);
}

}  // namespace

FormView::FormView(FormModel& model, QtUi& ui, QWidget* parent) : QDialog(parent), model_(model), ui_(ui) {
  // The object name is the form name, and the help key (HelpContents) opens the help through the
  // QtUi.
  setObjectName(QString::fromStdString(model.formName()));
  auto* help = new QShortcut(QKeySequence::HelpContents, this);
  connect(help, &QShortcut::activated, this, [this] { ui_.showHelp(); });
}

FormView::~FormView() = default;

template <class W>
W* FormView::bind(Control& control, W* widget, std::function<void()> pull) {
  widget->setObjectName(QString::fromStdString(control.name));
  widget->installEventFilter(this);
  bindings_.push_back({&control, widget, [&control, widget, pull = std::move(pull)] {
                         QSignalBlocker quiet(widget);
                         pull();
                         pullCommon(control, *widget);
                       }});
  return widget;
}

QCheckBox* FormView::check(CheckBox& box) {
  auto* widget = new QCheckBox(this);
  // Only a user click sets the value, as 1 or 0. The pull shows any value other than 0 as checked.
  connect(widget, &QCheckBox::clicked, this,
          [this, &box](bool checked) { dispatch([&box, checked] { box.setValue(checked ? 1 : 0); }); });
  return bind(box, widget, [&box, widget] {
    widget->setText(QString::fromStdString(box.caption));
    widget->setChecked(box.value != 0);
  });
}

QRadioButton* FormView::option(OptionGroup& group, int index) {
  // group(index) is the control for that option. The click asks the group to select it, and each
  // option's checked state comes back from the model at the next refresh.
  auto& box = group(index);
  auto* widget = new QRadioButton(this);
  // The group decides which option is on; Qt's own exclusivity would act
  // before the model's handlers ran.
  widget->setAutoExclusive(false);
  connect(widget, &QRadioButton::clicked, this, [this, &group, index] { dispatch([&group, index] { group.select(index); }); });
  return bind(box, widget, [&box, widget] {
    widget->setText(QString::fromStdString(box.caption));
    widget->setChecked(box.value != 0);
  });
}

QLineEdit* FormView::line(TextBox& box) {
  auto* widget = new QLineEdit(this);
  // The caret and selection go to the model before any edit does, so a
  // refresh after the edit never moves the caret back.
  auto readSelection = [&box, widget] {
    // Qt's character positions are turned into byte offsets in the UTF-8 text. Without a
    // selection, start is the caret and the length is 0.
    const QString text = widget->text();
    const int start = widget->hasSelectedText() ? widget->selectionStart() : widget->cursorPosition();
    const int end = start + static_cast<int>(widget->selectedText().size());
    box.selStart = bytesFromChars(text, start);
    box.selLength = bytesFromChars(text, end) - box.selStart;
  };
  // textEdited fires only on the user's edits, never on setText, so a pull does not send the text
  // back to the model.
  connect(widget, &QLineEdit::textEdited, this, [this, &box, readSelection](const QString& text) {
    readSelection();
    dispatch([&box, text] { box.setText(text.toStdString()); });
  });
  connect(widget, &QLineEdit::selectionChanged, this, readSelection);
  connect(widget, &QLineEdit::cursorPositionChanged, this, readSelection);
  watchKeys(widget, box);
  return bind(box, widget, [&box, widget] {
    // A maxLength of 0 or less means no model limit, and 32767 is used.
    widget->setMaxLength(box.maxLength > 0 ? box.maxLength : 32767);
    widget->setReadOnly(box.locked);
    const QString text = QString::fromStdString(box.text);
    // The text is set only when it differs, since setText moves the caret. The selection or caret
    // is then set only where it differs from what the model holds.
    if (widget->text() != text) widget->setText(text);
    const int start = charsFromBytes(text, box.selStart);
    const int end = charsFromBytes(text, box.selStart + box.selLength);
    if (end > start)
      widget->setSelection(start, end - start);
    else if (widget->hasSelectedText() || widget->cursorPosition() != start)
      widget->setCursorPosition(start);
  });
}

QPlainTextEdit* FormView::text(TextBox& box) {
  auto* widget = new QPlainTextEdit(this);
  // Tab moves focus to the next control instead of inserting a tab into the text.
  widget->setTabChangesFocus(true);
  // The model counts in its own text, whose line ends are CR LF.
  auto readSelection = [&box, widget] {
    const QTextCursor cursor = widget->textCursor();
    const QString text = widget->toPlainText();
    // Positions are the lengths of the model's form of the text before each cursor end.
    box.selStart = static_cast<int>(fromQtText(text.left(cursor.selectionStart())).size());
    box.selLength = static_cast<int>(fromQtText(text.left(cursor.selectionEnd())).size()) - box.selStart;
  };
  // textChanged also fires on setPlainText, but pulls run under a signal blocker and while
  // refreshing_ is set, so only user edits reach the model.
  connect(widget, &QPlainTextEdit::textChanged, this, [this, &box, widget, readSelection] {
    readSelection();
    const std::string text = fromQtText(widget->toPlainText());
    dispatch([&box, text] { box.setText(text); });
  });
  connect(widget, &QPlainTextEdit::cursorPositionChanged, this, readSelection);
  watchKeys(widget, box);
  return bind(box, widget, [&box, widget] {
    widget->setReadOnly(box.locked);
    const QString text = toQtText(box.text);
    if (widget->toPlainText() != text) widget->setPlainText(text);
    auto charsBefore = [&box](int bytes) {
      // The byte offset is clamped to the model's text, and the Qt length of that prefix is taken
      // as the character position.
      return static_cast<int>(toQtText(box.text.substr(0, std::clamp<std::size_t>(bytes, 0, box.text.size()))).size());
    };
    const int start = charsBefore(box.selStart);
    const int end = charsBefore(box.selStart + box.selLength);
    QTextCursor cursor = widget->textCursor();
    // The cursor is replaced only when it differs, so a refresh does not disturb a selection that
    // is already right.
    if (cursor.selectionStart() != start || cursor.selectionEnd() != end) {
      cursor.setPosition(start);
      cursor.setPosition(end, QTextCursor::KeepAnchor);
      widget->setTextCursor(cursor);
    }
  });
}

QLabel* FormView::label(Label& label) {
  auto* widget = new QLabel(this);
  // A clickable label shows its caption as an HTML link, so mouse and keyboard activation both
  // come in as linkActivated. The caption is escaped so it is never read as markup.
  if (label.onClick) {
    widget->setTextFormat(Qt::RichText);
    widget->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(widget, &QLabel::linkActivated, this, [this, &label] { dispatch([&label] { label.click(); }); });
  } else {
    widget->setTextFormat(Qt::PlainText);
  }
  return bind(label, widget, [&label, widget] {
    const QString caption = withoutAccelerators(label.caption);
    widget->setText(label.onClick ? "<a href=\"#\">" + caption.toHtmlEscaped() + "</a>" : caption);
  });
}

QPushButton* FormView::button(CommandButton& button) {
  auto* widget = new QPushButton(this);
  // Off for every button, so Enter does not fire whichever button has focus; setDefaultButton
  // turns it on for one.
  widget->setAutoDefault(false);
  connect(widget, &QPushButton::clicked, this, [this, &button] { dispatch([&button] { button.click(); }); });
  return bind(button, widget, [&button, widget] { widget->setText(QString::fromStdString(button.caption)); });
}

QTreeWidget* FormView::list(ListBox& list) {
  auto* widget = new QTreeWidget(this);
  widget->setHeaderHidden(true);
  widget->setRootIsDecorated(false);
  widget->setUniformRowHeights(true);
  widget->setSelectionMode(list.multiSelect ? QAbstractItemView::ExtendedSelection
                                            : QAbstractItemView::SingleSelection);
  // With single selection, setListIndex is sent only when a row is selected and differs from the
  // model's index, so clearing the selection sends nothing. With several selections, each row's
  // flag is copied for the rows both sides have, listIndex becomes the current row (or -1), and
  // onClick runs once.
  connect(widget, &QTreeWidget::itemSelectionChanged, this, [this, &list, widget] {
    const int current = widget->currentIndex().isValid() ? widget->currentIndex().row() : -1;
    if (!list.multiSelect) {
      const auto selected = widget->selectedItems();
      const int row = selected.isEmpty() ? -1 : widget->indexOfTopLevelItem(selected.front());
      if (row >= 0 && row != list.listIndex) dispatch([&list, row] { list.setListIndex(row); });
      return;
    }
    // A click in a list of several selections: the new selection, then one click event.
    dispatch([&list, widget, current] {
      for (int i = 0; i < list.listCount() && i < widget->topLevelItemCount(); ++i)
        list.items[static_cast<std::size_t>(i)].selected = widget->topLevelItem(i)->isSelected();
      list.listIndex = current;
      if (list.onClick) list.onClick();
    });
  });
  connect(widget, &QTreeWidget::itemDoubleClicked, this, [this, &list, widget](QTreeWidgetItem* item) {
    const int row = widget->indexOfTopLevelItem(item);
    dispatch([&list, row] { list.dblClick(row); });
  });
  auto shown = std::make_shared<std::vector<std::string>>();
  return bind(list, widget, [&list, widget, shown] {
    // Text split on tabs gives one column per tab stop plus one. Each column's width is the gap to
    // the previous stop, in dialog units. Stops {40, 100} give three columns: 40 units, 60 units,
    // then the rest. Clearing `shown` makes the rows rebuild in the new columns.
    const int columns = static_cast<int>(list.tabStops.size()) + 1;
    if (widget->columnCount() != columns) {
      widget->setColumnCount(columns);
      for (int i = 0; i + 1 < columns; ++i) {
        const int start = list.tabStops[static_cast<std::size_t>(i)];
        const int previous = i == 0 ? 0 : list.tabStops[static_cast<std::size_t>(i - 1)];
        widget->setColumnWidth(i, dialogUnits(*widget, start - previous));
      }
      shown->clear();
    }
    // The rows are rebuilt only when the texts change, so selection and scroll survive other
    // refreshes. `shown` is shared, so every copy of the pull keeps one cache.
    if (auto texts = textsOf(list); texts != *shown) {
      widget->clear();
      QList<QTreeWidgetItem*> rows;
      for (const auto& text : texts) rows.push_back(new QTreeWidgetItem(QString::fromStdString(text).split('\t')));
      widget->addTopLevelItems(rows);
      *shown = std::move(texts);
    }
    // Rows match list.items one for one after the rebuild, and each row's selection flag is copied
    // from its item on every refresh.
    for (int i = 0; i < widget->topLevelItemCount(); ++i)
      widget->topLevelItem(i)->setSelected(list.items[static_cast<std::size_t>(i)].selected);
    if (list.listIndex >= 0 && list.listIndex < widget->topLevelItemCount()) {
      // The model's index becomes the current row without touching the selection, and is scrolled
      // into view. An index of -1 or out of range leaves the current row as it was.
      widget->setCurrentItem(widget->topLevelItem(list.listIndex), 0, QItemSelectionModel::NoUpdate);
      widget->scrollToItem(widget->topLevelItem(list.listIndex));
    }
  });
}

QComboBox* FormView::combo(ComboBox& combo) {
  auto* widget = new QComboBox(this);
  // activated fires only on the user's choice; the pull's setCurrentIndex does not send it.
  connect(widget, &QComboBox::activated, this, [this, &combo](int index) {
    dispatch([&combo, index] { combo.setListIndex(index); });
  });
  auto shown = std::make_shared<std::vector<std::string>>();
  return bind(combo, widget, [&combo, widget, shown] {
    if (auto texts = textsOf(combo); texts != *shown) {
      widget->clear();
      for (const auto& text : texts) widget->addItem(QString::fromStdString(text));
      *shown = std::move(texts);
    }
    widget->setCurrentIndex(combo.listIndex);
  });
}

QTabBar* FormView::tabs(TabStrip& strip) {
  auto* widget = new QTabBar(this);
  widget->setExpanding(false);
  connect(widget, &QTabBar::currentChanged, this, [this, &strip](int index) {
    // The model counts tabs from 1 and Qt from 0, so Qt index 1 selects tab 2. It is sent only
    // when it differs from the model's tab.
    if (index >= 0 && index + 1 != strip.selectedItem) dispatch([&strip, index] { strip.select(index + 1); });
  });
  return bind(strip, widget, [&strip, widget] {
    // Missing tabs are added and changed captions renamed; tabs beyond the model's list are never
    // removed.
    for (int i = 0; i < static_cast<int>(strip.tabs.size()); ++i) {
      const QString caption = QString::fromStdString(strip.tabs[static_cast<std::size_t>(i)]);
      if (i >= widget->count())
        widget->addTab(caption);
      else if (widget->tabText(i) != caption)
        widget->setTabText(i, caption);
      if (i < static_cast<int>(strip.toolTips.size()))
        widget->setTabToolTip(i, QString::fromStdString(strip.toolTips[static_cast<std::size_t>(i)]));
    }
    widget->setCurrentIndex(strip.selectedItem - 1);
  });
}

QGroupBox* FormView::group(Frame& frame) {
  auto* widget = new QGroupBox(this);
  // The caption passes through withoutAccelerators, and its spaces are trimmed.
  return bind(frame, widget, [&frame, widget] { widget->setTitle(withoutAccelerators(frame.caption).trimmed()); });
}

QWidget* FormView::page(Frame& frame) {
  auto* widget = new QWidget(this);
  QSizePolicy policy = widget->sizePolicy();
  // A hidden page keeps its size in the layout, so the stacked grid does not shrink or jump as
  // pages are shown and hidden. Only enabled and visible are pulled.
  policy.setRetainSizeWhenHidden(true);
  widget->setSizePolicy(policy);
  return bind(frame, widget, [] {});
}

QLabel* FormView::picture(PictureBox& box) {
  auto* widget = new QLabel(this);
  widget->setAlignment(Qt::AlignCenter);
  return bind(box, widget, [&box, widget] {
    const QPixmap pixmap = pictureOf(box.picture);
    // The pixmap is set only when its cache key differs from the one shown.
    if (widget->pixmap().cacheKey() != pixmap.cacheKey()) widget->setPixmap(pixmap);
  });
}

void FormView::setDefaultButton(CommandButton& button) {
  // Nothing happens if the control is unbound or its widget is not a push button.
  if (auto* widget = qobject_cast<QPushButton*>(widgetOf(button))) {
    widget->setAutoDefault(true);
    widget->setDefault(true);
  }
}

void FormView::onClick(QWidget* widget, std::function<void()> handler) {
  // A mouse press on this widget runs the handler, and the filter consumes the press.
  widget->installEventFilter(this);
  clickHandlers_.emplace_back(widget, std::move(handler));
}

void FormView::onKeyDown(std::function<void(int, int)> handler) {
  // One handler per view; a later call replaces it. The dialog also gets the filter, beside every
  // bound widget.
  keyDown_ = std::move(handler);
  for (auto& binding : bindings_) binding.widget->installEventFilter(this);
  installEventFilter(this);
}

// Must run after the form's last bind. Widgets that take no focus, such as labels, group boxes and
// pages, are skipped in the tab chain. The first refresh fills every widget.
void FormView::finishLayout(QLayout* layout) {
  setLayout(layout);
  QWidget* previous = nullptr;
  for (auto& binding : bindings_) {
    if (binding.widget->focusPolicy() == Qt::NoFocus) continue;
    if (previous) setTabOrder(previous, binding.widget);
    previous = binding.widget;
  }
  refresh();
}

// A linear search in bind order; nullptr for a control that was never bound.
QWidget* FormView::widgetOf(const Control& control) const {
  for (const auto& binding : bindings_)
    if (binding.control == &control) return binding.widget;
  return nullptr;
}

void FormView::dispatch(const std::function<void()>& handler) {
  // Handlers that fire while refreshing are dropped, so a pull never feeds back into the model.
  // After the handler, every widget is pulled again to show what it changed.
  if (refreshing_) return;
  ui_.guarded(handler);
  refresh();
}

void FormView::refresh() {
  // Focus moves only when the model's active control changes from the last one seen, so a refresh
  // does not fight a focus the user chose.
  refreshing_ = true;
  setWindowTitle(QString::fromStdString(model_.caption).trimmed());
  for (auto& binding : bindings_) binding.pull();
  if (const Control* active = model_.activeControl(); active != focused_) {
    focused_ = active;
    if (QWidget* widget = active ? widgetOf(*active) : nullptr) widget->setFocus(Qt::OtherFocusReason);
  }
  refreshing_ = false;
}

void FormView::reject() {
  // Escape and the close button go to the model as closedByHost. QDialog::reject is not called
  // here.
  dispatch([this] { model_.closedByHost(); });
}

void FormView::watchKeys(QWidget* widget, TextBox& box) { keyedBoxes_.emplace_back(widget, &box); }

bool FormView::eventFilter(QObject* watched, QEvent* event) {
  // A press on a widget registered with onClick runs its handler and goes no further.
  if (event->type() == QEvent::MouseButtonPress) {
    for (auto& [widget, handler] : clickHandlers_)
      if (widget == watched) {
        dispatch(handler);
        return true;
      }
  }
  // When the user focuses a bound widget that is not the model's active control, focused_ is set
  // first so the refresh does not move focus back. Focus set by refresh itself is ignored.
  if (event->type() == QEvent::FocusIn && !refreshing_) {
    for (auto& binding : bindings_)
      if (binding.widget == watched && model_.activeControl() != binding.control) {
        focused_ = binding.control;
        dispatch([this, control = binding.control] { model_.setFocus(*control); });
      }
  }
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return QDialog::eventFilter(watched, event);
  auto& key = static_cast<QKeyEvent&>(*event);
  // Only the focus widget reports a key. The dialog also filters the same press as it propagates,
  // and this check keeps it from being reported twice.
  if (event->type() == QEvent::KeyPress && keyDown_ && watched == focusWidget()) {
    const bool tab = key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab;
    // Tab and Backtab are reported as code 9; any other key as its Qt key code.
    const int code = tab ? 9 : key.key();
    dispatch([&] { keyDown_(code, shiftMaskOf(key.modifiers())); });
    // Ctrl+Tab belongs to the form (the next page), not to the focus chain.
    if (tab && (key.modifiers() & Qt::ControlModifier)) return true;
  }
  // A text box sees only backspace and printable ASCII. KeyPress passes keyAscii by reference, so
  // the handler can set it to 0 to refuse the key, and the key then never reaches the widget.
  for (auto& [widget, box] : keyedBoxes_) {
    if (widget != watched) continue;
    int keyAscii = keyAsciiOf(key);
    if (keyAscii == 0) break;
    if (event->type() == QEvent::KeyPress && box->onKeyPress) {
      dispatch([box, &keyAscii] { box->onKeyPress(keyAscii); });
      if (keyAscii == 0) return true;  // refused: the model sounded the beep
    } else if (event->type() == QEvent::KeyRelease && box->onKeyUp) {
      dispatch([box, keyAscii] { box->onKeyUp(keyAscii); });
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace tollgate::desktop
