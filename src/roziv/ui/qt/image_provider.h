#pragma once
// The pictures of a window's markup: a synchronous image provider, one per
// QML engine, that serves the URLs of image_url() (list_models.h) from the
// controller's ImageStore (ui/view.h).
//
// (1) The pixels are checked before anything is allocated
//     (ImageStore::drawable): anything else gives no picture.
// (2) The QImage owns a deep copy: nothing of the store's buffer is kept.
// (3) Only the UI thread reads the store (the markup's images load
//     synchronously); a request from another thread gets no picture.

#include <QQuickImageProvider>

#include <memory>

#include "roziv/ui/view.h"

namespace roziv::ui::qt {

// RGBA8 (straight alpha) to a QImage of its own; a null image when (1) fails.
QImage image_from_rgba(const v2uvad::RgbaImage& image);

// The provider's name in image URLs ("image://roziv/...").
inline constexpr char IMAGE_PROVIDER_ID[] = "roziv";

class ImageProvider final : public QQuickImageProvider {
 public:
  ImageProvider();
  void set_store(std::shared_ptr<const ImageStore> store) { store_ = std::move(store); }

  // `id` is the URL's path: the key, percent-encoded.
  QImage requestImage(const QString& id, QSize* size, const QSize& requested_size) override;

 private:
  std::shared_ptr<const ImageStore> store_;
};

}  // namespace roziv::ui::qt
