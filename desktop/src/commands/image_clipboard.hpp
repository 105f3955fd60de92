#pragma once
// The system clipboard for images. The window's CommandContext implements this as well (the
// clipboard belongs to GTK and its main thread); a context without it has no clipboard.
#include <string_view>

#include "tolm/base/result.hpp"

namespace tolm::desktop {

class ImageClipboard {
 public:
  virtual ~ImageClipboard() = default;

  // Called on a command's worker thread. Puts the image encoded in `bytes` (PNG, or any format the
  // window can decode) on the clipboard from the main thread and returns once that is done.
  // Failure: why not (the bytes are no image the window can decode, no display).
  virtual Status copy_image(std::string_view bytes) = 0;
};

}  // namespace tolm::desktop
