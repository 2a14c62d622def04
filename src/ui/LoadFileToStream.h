#pragma once

#include <QByteArray>
#include <memory>
#include <string>

namespace ui {

// An image file held whole in memory, ready to decode.
using ImageStream = QByteArray;

// Reads the whole file; null when it cannot be opened or read in full.
std::unique_ptr<ImageStream> LoadFileToStream(const std::string& path);

}  // namespace ui
