/*
 * Converts line ends and accelerator captions between the system's forms and Qt's, and loads
 * pictures either from the shipped resources or from disk, registering the bundled images once
 * before the first lookup.
 */
#include "desktop/qt_text.h"

#include <QIcon>
#include <map>

// The images of a static library's resource file register only when asked.
static void registerShippedImages() { Q_INIT_RESOURCE(images); }

namespace tollgate::desktop {

namespace {
void needShippedImages() {
  // The function-local static runs registerShippedImages only once; C++ makes that initialisation
  // thread-safe.
  static const bool registered = (registerShippedImages(), true);
  (void)registered;
}
}  // namespace

QString toQtText(const std::string& text) {
  QString qt = QString::fromStdString(text);
  qt.replace("\r\n", "\n");
  // Runs after the CR LF pass, so lone CRs also become LF: "a\r\rb" gives two line breaks.
  qt.replace('\r', '\n');
  return qt;
}

std::string fromQtText(const QString& text) {
  QString crlf = text;
  crlf.replace("\n", "\r\n");
  return crlf.toStdString();
}

QString withoutAccelerators(const std::string& caption) {
  QString out;
  const QString text = QString::fromStdString(caption);
  for (int i = 0; i < text.size(); ++i) {
    // An '&' is dropped and the next character is kept as written, so "&&" gives "&". A trailing
    // '&' stays.
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

QPixmap pictureOf(const std::string& name) {
  static const std::map<std::string, QString> kShipped = {
      {"res:101", ":/tollgate/product.png"},
      {"res:107", ":/tollgate/splash.png"},
  };
  if (name.empty()) return {};
  needShippedImages();
  auto shipped = kShipped.find(name);
  // A name not in the table is used as a file path; a file that does not load gives a null pixmap.
  return QPixmap(shipped != kShipped.end() ? shipped->second : QString::fromStdString(name));
}

QPixmap faceOf(int faceId) {
  needShippedImages();
  return QPixmap(QString(":/tollgate/face-%1.png").arg(faceId));
}

}  // namespace tollgate::desktop
