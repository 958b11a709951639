/*
 * Answers an image request by decoding the key, finding the pixels in the store and copying them
 * into a QImage; a failure at any of these steps gives a null image.
 */
#include "image_provider.h"

#include <QCoreApplication>
#include <QThread>
#include <QUrl>

#include <cstring>

namespace roziv::ui::qt {

QImage image_from_rgba(const v2uvad::RgbaImage& image) {
  if (!ImageStore::drawable(image)) return {};
  const uint32_t width = image.width;
  const uint32_t height = image.height;
  QImage copy(int(width), int(height), QImage::Format_RGBA8888);
  if (copy.isNull()) return {};
  const size_t row_bytes = size_t(width) * 4;
  // QImage chooses its own line stride, so rows are copied one by one; the source offset is
  // computed in size_t, not in uint32_t.
  for (uint32_t y = 0; y < height; ++y) {
    std::memcpy(copy.scanLine(int(y)), image.pixels.data() + y * row_bytes, row_bytes);
  }
  return copy;
}

ImageProvider::ImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage ImageProvider::requestImage(const QString& id, QSize* size, const QSize&) {
  if (!store_ || QThread::currentThread() != QCoreApplication::instance()->thread()) return {};
  // Qt hands over the URL's path partly decoded; "%" itself stays encoded, so
  // one more decoding gives the key exactly.
  const std::string key = QUrl::fromPercentEncoding(id.toUtf8()).toStdString();
  const v2uvad::RgbaImage* pixels = store_->find_image(key);
  if (!pixels) return {};
  QImage image = image_from_rgba(*pixels);
  // For pixels that cannot be drawn this reports the null image's size, 0 by 0.
  if (size) *size = image.size();
  return image;
}

}  // namespace roziv::ui::qt
