#pragma once
// 8-bit RGBA images as PNG files, through libpng.
#include <cstdint>
#include <string>
#include <vector>

namespace vlx {

struct RGBA8Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // rows of width * 4 bytes, R, G, B, A
};

// Writes the image to a name the user gave; false with a message on
// failure. A link is written through to its target, a device or a pipe in
// place (OutputFile).
bool write_png(const std::string& path, const RGBA8Image& image, std::string& error);
// Writes the image as the file `name` of an open folder that the program
// holds (`folder_fd`), which is the program's own file there: under a
// temporary name made in that folder without following a link, synced,
// renamed into place and the folder synced. Whatever stands at the name is
// replaced, never opened: a link (its target stays as it is), a pipe or a
// device; a folder there is refused. `shown` names the file in the
// message, or the message names the last temporary name tried when every
// one was taken (create_temporary). False with the message on failure, no
// temporary left behind.
bool write_png_in(int folder_fd, const std::string& name, const std::string& shown, const RGBA8Image& image,
                  std::string& error);
// Reads an 8-bit RGB or RGBA file (RGB gets alpha 255); false with a message
// on failure.
bool read_png(const std::string& path, RGBA8Image& image, std::string& error);

}  // namespace vlx
