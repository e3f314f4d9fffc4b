/*
 * Fills one widget with one mail. showMail first clears everything, then reads each part of the
 * mail through readOr, so a part that cannot be read gives an empty value instead of stopping the
 * display. It builds escaped rich-text header lines, an optional reason banner and an attachment
 * list, and keeps both the HTML and the plain body in html_ and text_. showBody decides which of
 * the two the SealedBrowser shows, and it runs again each time the plain-text box is toggled.
 * toPlainText gathers the visible parts back into one text.
 */
#include "desktop/message_view.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextDocument>
#include <QVBoxLayout>

#include "desktop/qt_text.h"
#include "message/stamp_words.h"
#include "platform/error.h"

namespace tollgate::desktop {

namespace {

// Passing the length keeps any embedded NUL bytes and spares a scan for a terminator.
QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Gives the address alone when the name is empty or equal to it; name "Ann" with address "a@x"
// gives "Ann <a@x>". The result is plain text, and line() in showMail escapes it.
QString named(const std::string& name, const std::string& address) {
  if (name.empty() || name == address) return fromUtf8(address);
  return fromUtf8(name + " <" + address + ">");
}

QString shownTime(platform::TimePoint time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // Converts to local time with a fixed pattern that does not follow the system's locale settings.
  return QDateTime::fromMSecsSinceEpoch(ms).toString("ddd d MMM yyyy HH:mm");
}

// Reads one part of the message; a part that cannot be read shows as empty.
template <class Read>
auto readOr(Read&& read) -> decltype(read()) {
  // The value is initialised first, so if skipOnError stops the read, the caller gets an empty
  // string, list or optional.
  decltype(read()) value{};
  platform::skipOnError([&] { value = read(); });
  return value;
}

}  // namespace

SealedBrowser::SealedBrowser(QWidget* parent) : QTextBrowser(parent) {
  // With both off, clicking a link only emits anchorClicked and the browser goes nowhere.
  setOpenLinks(false);
  setOpenExternalLinks(false);
}

// Every request of any type or URL is counted and answered with a null QVariant, so the document
// renders without the resource.
QVariant SealedBrowser::loadResource(int, const QUrl&) {
  ++refused_;
  return {};
}

QString sizeInWords(std::size_t bytes) {
  // Sizes of 1024 bytes and up are rounded to the nearest KB: 1536 bytes gives (1536 + 512) / 1024
  // = 2 KB. MB values keep one decimal.
  if (bytes < 1024) return QString("%1 bytes").arg(bytes);
  if (bytes < 1024 * 1024) return QString("%1 KB").arg((bytes + 512) / 1024);
  return QString("%1 MB").arg(static_cast<double>(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

MessageView::MessageView(QWidget* parent) : QWidget(parent) {
  setObjectName("preview");
  // The widgets are created without a parent; adding them to the layouts below reparents them to
  // this view.
  headers_ = new QLabel;
  headers_->setObjectName("previewHeaders");
  // Rich text, because the header lines carry <b> tags; showMail escapes the values it puts in
  // them.
  headers_->setTextFormat(Qt::RichText);
  headers_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  headers_->setWordWrap(true);
  reason_ = new QLabel;
  reason_->setObjectName("previewReason");
  // The reason and attachment names come from the mail, so plain text shows them literally.
  reason_->setTextFormat(Qt::PlainText);
  reason_->setWordWrap(true);
  reason_->setStyleSheet("QLabel { background: #fff4d6; border: 1px solid #e6cf8f; padding: 3px; }");
  attachments_ = new QLabel;
  attachments_->setObjectName("previewAttachments");
  attachments_->setTextFormat(Qt::PlainText);
  attachments_->setWordWrap(true);
  plainText_ = new QCheckBox("Plain te&xt");
  plainText_->setObjectName("previewPlainText");
  body_ = new SealedBrowser;
  body_->setObjectName("previewBody");
  // A toggle redisplays from the stored html_ and text_ and never reads the mail again.
  connect(plainText_, &QCheckBox::toggled, this, [this] { showBody(); });

  auto* top = new QHBoxLayout;
  top->addWidget(headers_, 1);
  top->addWidget(plainText_, 0, Qt::AlignTop);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addLayout(top);
  layout->addWidget(reason_);
  layout->addWidget(attachments_);
  layout->addWidget(body_, 1);
  // The view starts empty, with the reason, attachments and checkbox rows hidden.
  clear();
}

void MessageView::clear() {
  headers_->clear();
  reason_->hide();
  attachments_->hide();
  plainText_->hide();
  // Dropping the stored bodies means a later toggle cannot bring back the previous mail.
  html_.clear();
  text_.clear();
  body_->clear();
}

void MessageView::showMail(const std::shared_ptr<platform::MailItem>& mail) {
  clear();
  if (!mail) return;
  QStringList lines;
  auto line = [&lines](const char* name, const QString& value) {
    // Empty values add no line, so a mail with no Cc shows no Cc row. Only the value is escaped;
    // the label is a literal.
    if (!value.isEmpty()) lines << QString("<b>%1:</b> %2").arg(name, value.toHtmlEscaped());
  };
  line("From", named(readOr([&] { return mail->SenderName(); }), readOr([&] { return mail->SenderEmailAddress(); })));
  // The recipients with their addresses: To() holds their names alone.
  QStringList to, copies;
  for (const auto& recipient : readOr([&] { return mail->Recipients(); })) {
    // Only recipients of the To and Cc kinds are listed; other kinds are left out.
    if (recipient.kind == platform::olTo) to << named(recipient.name, recipient.entry.address);
    if (recipient.kind == platform::olCC) copies << named(recipient.name, recipient.entry.address);
  }
  // The To() text is used only when no To-kind recipient was found.
  line("To", to.isEmpty() ? fromUtf8(readOr([&] { return mail->To(); })) : to.join(", "));
  line("Cc", copies.join(", "));
  const auto date = readOr([&] { return mail->InternetHeader("Date"); });
  // The Date header is shown as sent, only trimmed; ReceivedTime is formatted only when the header
  // is absent.
  line("Date", date ? fromUtf8(*date).trimmed() : shownTime(readOr([&] { return mail->ReceivedTime(); })));
  line("Subject", fromUtf8(readOr([&] { return mail->Subject(); })));
  headers_->setText(lines.join("<br>"));

  // Why: the reason kept with the stamp (or the stamp in words); held mail
  // also says when it goes, unless the reason says so already. Released
  // mail is kept from ageing and never expires.
  QString why = fromUtf8(decisionReasonOf(*mail).value_or(""));
  const auto expiry = readOr([&] { return mail->ExpiryTime(); });
  if (expiry && !readOr([&] { return mail->NoAging(); }) && !why.contains("; expires "))
    why += (why.isEmpty() ? "" : " · ") + QString("expires %1").arg(shownTime(*expiry));
  if (!why.isEmpty()) {
    reason_->setText("Tollgate: " + why);
    reason_->show();
  }

  QStringList files;
  for (const auto& attachment : readOr([&] { return mail->Attachments(); }))
    files << QString("%1 (%2)").arg(fromUtf8(attachment.displayName.empty() ? attachment.fileName : attachment.displayName),
                                    sizeInWords(attachment.content.size()));
  if (!files.isEmpty()) {
    attachments_->setText("Attachments: " + files.join(", "));
    attachments_->show();
  }

  html_ = fromUtf8(readOr([&] { return mail->HTMLBody(); }));
  text_ = toQtText(readOr([&] { return mail->Body(); }));
  // The checkbox appears only for HTML mail; without HTML, showBody shows the text whatever the
  // box says.
  plainText_->setVisible(!html_.isEmpty());
  showBody();
}

void MessageView::showBody() {
  if (!html_.isEmpty() && !plainText_->isChecked())
    body_->setHtml(html_);
  else
    body_->setPlainText(text_);
}

QString MessageView::toPlainText() const {
  // The headers label holds rich text; a QTextDocument turns it back into plain text, without tags
  // and with entities unescaped.
  QTextDocument headerText;
  headerText.setHtml(headers_->text());
  QString all = headerText.toPlainText();
  // isHidden is used because it reflects the explicit hide() calls, while isVisible would also be
  // false whenever the whole view is off screen.
  if (!reason_->isHidden()) all += "\n" + reason_->text();
  if (!attachments_->isHidden()) all += "\n" + attachments_->text();
  return all + "\n\n" + body_->toPlainText();
}

}  // namespace tollgate::desktop
