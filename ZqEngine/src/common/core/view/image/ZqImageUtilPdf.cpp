/*
 * Draws text lines and pixel images into a PDF through cairo and Pango. PrintView opens the
 * document and passes the performer an opaque pointer to a PdfPage on its own stack; the performer
 * hands that pointer back to the writing and measuring methods, so it is valid only until Perform
 * returns. Positions come in as points with y up and are turned over against the page height
 * before cairo sees them. A regular target is written under a temporary name and renamed once
 * cairo reports success.
 */
#include <core/view/image/ZqImageUtil.h>

#include <zqf/error/ZqException.h>
#include <zqf/image/RawRgbImage.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

// What the context handle points at: the page's drawing context and the page height, which
// turns the PDF's bottom-up coordinates into cairo's top-down ones.
struct PdfPage {
  cairo_t* cairo = nullptr;
  double height = 0.0;
};

// The cast is unchecked, so the handle must be the one PrintView gave the performer.
PdfPage& Page(void* context) { return *static_cast<PdfPage*>(context); }

struct LayoutDeleter {
  void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using Layout = std::unique_ptr<PangoLayout, LayoutDeleter>;

// A one-line layout of the text in the font, and the font's ascent and descent in points.
Layout MakeLayout(cairo_t* cairo, const std::string& text, const std::string& fontName, float fontSize, double& ascent,
                  double& descent) {
  Layout layout(pango_cairo_create_layout(cairo));
  PangoFontDescription* font = pango_font_description_from_string(fontName.c_str());
  // An absolute size ignores the screen resolution and replaces a size given in the font name.
  // Size 12 becomes 12 * 1024 = 12288 Pango units, which is 12 points on a PDF surface.
  pango_font_description_set_absolute_size(font, static_cast<double>(fontSize) * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), font);
  pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
  PangoContext* context = pango_layout_get_context(layout.get());
  PangoFontMetrics* metrics = pango_context_get_metrics(context, font, nullptr);
  ascent = static_cast<double>(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE;
  descent = static_cast<double>(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
  pango_font_metrics_unref(metrics);
  pango_font_description_free(font);
  return layout;
}

void DrawPixels(PdfPage& page, float x, float y, int width, int height, const uint8_t* pixels, int pixelSize,
                int rowStride, bool flip, float scale) {
  if (width <= 0 || height <= 0 || pixels == nullptr) return;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_surface_flush(surface);
  uint8_t* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int row = 0; row < height; ++row) {
    const uint8_t* from = pixels + static_cast<std::size_t>(row) * rowStride;
    auto* to = reinterpret_cast<uint32_t*>(data + static_cast<std::size_t>(row) * stride);
    for (int column = 0; column < width; ++column, from += pixelSize) {
      // Cairo's RGB24 pixel is a native 32-bit word with red in bits 16 to 23 and the top byte
      // unused: bytes 255, 128, 0 become 0x00FF8000. Bytes after the third are skipped.
      to[column] = (uint32_t(from[0]) << 16) | (uint32_t(from[1]) << 8) | uint32_t(from[2]);
    }
  }
  cairo_surface_mark_dirty(surface);
  const double h = static_cast<double>(height) * scale;
  const double w = static_cast<double>(width) * scale;
  cairo_t* cairo = page.cairo;
  cairo_save(cairo);
  // The image's top-left corner is (x, y) in PDF points, y up.
  cairo_translate(cairo, x, page.height - y);
  // Mirrors the picture inside the same rectangle: the origin moves down by the drawn height and y
  // then runs upwards, so row 0 ends up at the bottom edge.
  if (flip) {
    cairo_translate(cairo, 0, h);
    cairo_scale(cairo, 1, -1);
  }
  cairo_scale(cairo, w / width, h / height);
  cairo_set_source_surface(cairo, surface, 0, 0);
  cairo_rectangle(cairo, 0, 0, width, height);
  cairo_fill(cairo);
  cairo_restore(cairo);
  cairo_surface_destroy(surface);
}

}  // namespace

void ZqImageUtil::PrintView(const std::string& path, PrintPerformer* performer, const ZqRectangle2<float>& page) {
  if (performer == nullptr) throw ZqException(ZqErrorKind::InvalidInput, "ZqImageUtil::PrintView: no performer");
  // Written as a negation so that a NaN size is refused as well.
  if (!(page.size.width > 0) || !(page.size.height > 0)) {
    throw ZqException(ZqErrorKind::InvalidInput, "ZqImageUtil::PrintView: empty page");
  }
  const std::filesystem::path target(path);
  // A device or other special file at the path is written in place: it cannot be replaced.
  std::error_code status;
  const std::filesystem::file_status existing = std::filesystem::status(target, status);
  const bool inPlace = std::filesystem::exists(existing) && !std::filesystem::is_regular_file(existing);
  // For out/report.pdf this gives out/.report.pdf.partial. Staying in the target's directory keeps
  // both names on one file system, which the rename needs.
  std::string partialName = ".";
  partialName += target.filename().string();
  partialName += ".partial";
  const std::filesystem::path partial = inPlace ? target : target.parent_path() / partialName;
  cairo_surface_t* surface = cairo_pdf_surface_create(partial.c_str(), page.size.width, page.size.height);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, "My PDF File");
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "My Name");
  PdfPage context{cairo_create(surface), static_cast<double>(page.size.height)};
  std::exception_ptr failure;
  // An exception is held back until the cairo objects are released and the partial file is
  // removed, then thrown on.
  try {
    performer->Perform(&context, page);
  } catch (...) {
    failure = std::current_exception();
  }
  // Emits the last page, so a performer calls CreateNewPage between pages; a call after its last
  // page would add an empty one.
  cairo_show_page(context.cairo);
  const cairo_status_t drawn = cairo_status(context.cairo);
  cairo_destroy(context.cairo);
  // Finishing writes out the rest of the document, so an error such as a full disk may show up
  // only now; the status is read between finish and destroy.
  cairo_surface_finish(surface);
  const cairo_status_t written = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  std::error_code error;
  if (failure || drawn != CAIRO_STATUS_SUCCESS || written != CAIRO_STATUS_SUCCESS) {
    if (!inPlace) std::filesystem::remove(partial, error);
    if (failure) std::rethrow_exception(failure);
    throw ZqException(ZqErrorKind::Io, "Could not write the PDF file " + path);
  }
  if (inPlace) return;
  std::filesystem::rename(partial, target, error);
  if (error) {
    std::filesystem::remove(partial, error);
    throw ZqException(ZqErrorKind::Io, "Could not write the PDF file " + path);
  }
}

void ZqImageUtil::CreateNewPage(void* context) { cairo_show_page(Page(context).cairo); }

// Writes one black line whose lower edge, the descent included, is at y. On a page 842 high with y
// 100 and a descent of 3, the baseline is 739 from the top.
void ZqImageUtil::WritePdfLine(void* context, const std::string& text, float x, float y, const std::string& fontName,
                               float fontSize) {
  PdfPage& page = Page(context);
  double ascent = 0;
  double descent = 0;
  const Layout layout = MakeLayout(page.cairo, text, fontName, fontSize, ascent, descent);
  cairo_save(page.cairo);
  cairo_set_source_rgba(page.cairo, 0, 0, 0, 1);
  // The baseline lies the descent above y.
  const double baseline = page.height - y - descent;
  const double layoutBaseline = static_cast<double>(pango_layout_get_baseline(layout.get())) / PANGO_SCALE;
  cairo_move_to(page.cairo, x, baseline - layoutBaseline);
  pango_cairo_show_layout(page.cairo, layout.get());
  cairo_restore(page.cairo);
}

// Builds the same layout as WritePdfLine, so the size matches what that draws. Empty text is 0
// wide but still has a full line height.
ZqSize2<float> ZqImageUtil::MeasurePdfLine(void* context, const std::string& text, const std::string& fontName,
                                           float fontSize) {
  double ascent = 0;
  double descent = 0;
  const Layout layout = MakeLayout(Page(context).cairo, text, fontName, fontSize, ascent, descent);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return ZqSize2<float>(text.empty() ? 0.0f : static_cast<float>(logical.width) / PANGO_SCALE,
                        static_cast<float>(ascent + descent));
}

void ZqImageUtil::WriteImageToPdf(void* context, float x, float y, int width, int height, const RawRgbImage& image,
                                  bool flip, float scale) {
  if (image.pixelSize < 3 || width > image.size.width || height > image.size.height) {
    throw ZqException(ZqErrorKind::InvalidInput, "ZqImageUtil::WriteImageToPdf: the image is smaller than drawn");
  }
  DrawPixels(Page(context), x, y, width, height, image.Data(), image.pixelSize, image.rowStride, flip, scale);
}

// Takes tightly packed 4-byte pixels, so the buffer must hold width * height * 4 bytes. The fourth
// byte is not used, so alpha has no effect.
void ZqImageUtil::WriteImageToPdf(void* context, float x, float y, int width, int height, const unsigned char* pixels,
                                  bool flip, float scale) {
  DrawPixels(Page(context), x, y, width, height, pixels, 4, width * 4, flip, scale);
}
