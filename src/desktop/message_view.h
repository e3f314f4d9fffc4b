// One message as the window shows it: its header lines (From, To, Cc, Date,
// Subject), why Tollgate did what it did with it and when held mail
// expires, its attachments by name and size, and its text.
//
// HTML mail shows as HTML, but nothing it names is fetched or read: no
// remote picture can tell its sender the mail was opened. "Plain text"
// switches to the message's text part (or the text taken from its HTML).
//
//   MessageView view;
//   view.showMail(mail);     // nullptr clears it
#pragma once

#include <QTextBrowser>
#include <QWidget>
#include <memory>

#include "platform/mail.h"

class QCheckBox;
class QLabel;

namespace tollgate::desktop {

// A text browser that loads nothing a document names (pictures, style
// sheets), here or elsewhere, and follows no link.
class SealedBrowser final : public QTextBrowser {
 public:
  explicit SealedBrowser(QWidget* parent = nullptr);
  QVariant loadResource(int type, const QUrl& name) override;
  // How many resources a document asked for and did not get.
  int refused() const { return refused_; }

 private:
  int refused_ = 0;
};

class MessageView final : public QWidget {
 public:
  explicit MessageView(QWidget* parent = nullptr);

  void showMail(const std::shared_ptr<platform::MailItem>& mail);
  void clear();
  // Everything shown, as plain text: the header lines, the reason, the
  // attachments and the message text.
  QString toPlainText() const;

  QLabel& headers() { return *headers_; }
  QLabel& reason() { return *reason_; }
  QLabel& attachments() { return *attachments_; }
  QCheckBox& plainText() { return *plainText_; }
  SealedBrowser& body() { return *body_; }

 private:
  void showBody();

  QLabel* headers_;
  QLabel* reason_;
  QLabel* attachments_;
  QCheckBox* plainText_;
  SealedBrowser* body_;
  QString html_, text_;
};

// "12 KB", "1.5 MB", "300 bytes".
QString sizeInWords(std::size_t bytes);

}  // namespace tollgate::desktop
