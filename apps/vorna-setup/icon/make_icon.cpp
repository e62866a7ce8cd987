// Draws the setup tool's icon (a white "V" over a blue rounded square) at the six sizes Windows
// picks from, and writes them as one .ico file with 32-bit images. Usage: make_icon <out.ico>
// The picture is computed rather than stored so the repository holds no binary artwork.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Colour {
  double r, g, b;
};

double segmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

bool insideRoundedSquare(double x, double y) {
  constexpr double half = 0.46, radius = 0.2;
  const double qx = std::abs(x - 0.5) - (half - radius), qy = std::abs(y - 0.5) - (half - radius);
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - radius <= 0.0;
}

// One sample of the picture in unit coordinates (y grows downwards); alpha 0 outside the square.
bool sample(double x, double y, Colour& colour) {
  if (!insideRoundedSquare(x, y)) return false;
  constexpr double stroke = 0.075;
  if (segmentDistance(x, y, 0.27, 0.30, 0.5, 0.76) <= stroke || segmentDistance(x, y, 0.73, 0.30, 0.5, 0.76) <= stroke)
    colour = {255, 255, 255};
  else if (std::hypot(x - 0.5, y - 0.30) <= 0.075) colour = {245, 166, 35};
  else colour = {47 + (27 - 47) * y, 128 + (79 - 128) * y, 237 + (160 - 237) * y};
  return true;
}

// Straight (not premultiplied) BGRA, top row first, 4x4 samples per pixel for smooth edges.
std::vector<std::uint8_t> render(int size) {
  constexpr int grid = 4;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      Colour sum{0, 0, 0};
      int covered = 0;
      for (int sy = 0; sy < grid; ++sy) {
        for (int sx = 0; sx < grid; ++sx) {
          Colour c{};
          if (!sample((px + (sx + 0.5) / grid) / size, (py + (sy + 0.5) / grid) / size, c)) continue;
          sum.r += c.r, sum.g += c.g, sum.b += c.b, ++covered;
        }
      }
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(py) * size + px) * 4];
      if (covered == 0) continue;
      p[0] = static_cast<std::uint8_t>(std::lround(sum.b / covered));
      p[1] = static_cast<std::uint8_t>(std::lround(sum.g / covered));
      p[2] = static_cast<std::uint8_t>(std::lround(sum.r / covered));
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * covered / (grid * grid)));
    }
  }
  return pixels;
}

void put16(std::vector<std::uint8_t>& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

// A device-independent bitmap as icons hold it: the height counts the colour rows and the
// (here empty) transparency mask, rows run bottom-up.
std::vector<std::uint8_t> iconImage(int size) {
  const auto pixels = render(size);
  const std::size_t maskRow = static_cast<std::size_t>((size + 31) / 32 * 4);
  std::vector<std::uint8_t> out;
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(size));
  put32(out, static_cast<std::uint32_t>(size * 2));
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(pixels.size() + maskRow * size));
  for (int i = 0; i < 4; ++i) put32(out, 0);
  for (int row = size - 1; row >= 0; --row) {
    auto first = pixels.begin() + static_cast<std::ptrdiff_t>(row) * size * 4;
    out.insert(out.end(), first, first + size * 4);
  }
  out.resize(out.size() + maskRow * size, 0);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon <out.ico>\n");
    return 2;
  }
  constexpr std::array<int, 6> sizes{256, 128, 64, 48, 32, 16};
  std::vector<std::vector<std::uint8_t>> images;
  for (int size : sizes) images.push_back(iconImage(size));

  std::vector<std::uint8_t> file;
  put16(file, 0);
  put16(file, 1);  // icon, not cursor
  put16(file, sizes.size());
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    file.push_back(static_cast<std::uint8_t>(sizes[i] == 256 ? 0 : sizes[i]));  // 0 stands for 256
    file.push_back(static_cast<std::uint8_t>(sizes[i] == 256 ? 0 : sizes[i]));
    file.push_back(0);  // no palette
    file.push_back(0);
    put16(file, 1);
    put16(file, 32);
    put32(file, static_cast<std::uint32_t>(images[i].size()));
    put32(file, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) file.insert(file.end(), image.begin(), image.end());

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  if (!out.flush()) {
    std::fprintf(stderr, "make_icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
