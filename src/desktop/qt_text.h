// Texts and pictures between the system's forms and Qt.
#pragma once

#include <QPixmap>
#include <QString>
#include <string>

namespace tollgate::desktop {

// A multi-line text of the system (CR LF line ends) as Qt shows it (LF),
// and back.
QString toQtText(const std::string& text);
std::string fromQtText(const QString& text);

// A caption without its accelerator marks ("&Ban" -> "Ban", "A && B" ->
// "A & B"), for widgets that do not draw them.
QString withoutAccelerators(const std::string& caption);

// The picture a form names: the add-in's bitmaps ("res:101") are images
// shipped with the program; anything else is a file path.
QPixmap pictureOf(const std::string& name);

// The icon drawn for a toolbar button face (FaceId); an empty one for a face
// the program does not ship.
QPixmap faceOf(int faceId);

}  // namespace tollgate::desktop
