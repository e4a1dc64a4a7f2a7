/*
 * Writes only the banner form of label 1 and each new log line to the output stream, and warnings
 * to the error stream, flushing each line.
 */
#include "console/headless_view.h"

#include "console/markup.h"

namespace zentavo {

void THeadlessView::SetLabel1(const std::string& markup, bool banner) {
  if (banner) out_ << MarkupToPlainText(markup) << std::endl;
}

void THeadlessView::SetLog(const std::vector<std::string>&, const std::string& newest) {
  if (!newest.empty()) out_ << newest << std::endl;
}

void THeadlessView::Warn(const std::string& text) { err_ << "warning: " << text << std::endl; }

}  // namespace zentavo
