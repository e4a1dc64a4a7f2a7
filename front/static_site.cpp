#include "front/static_site.h"

namespace zentavo {

void StaticSite::Serve(HttpResponse& response, const HttpRequest& request) const {
  const std::string& document = request.document;
  std::string name;
  if (document.empty() || document == "/" || document == "\\") {
    FileBody probe;
    name = root_.Open("zentavo.html", probe) ? "zentavo.html" : "Index.html";
  } else {
    name = document.substr(1);
  }
  // A browser fetches a page's files one after another: they may share a connection. Command
  // answers close theirs, as the mobile application expects.
  response.keep_alive = true;
  if (ServeStatic(root_, name, request, response)) return;
  // A missing file is not found, for browsers, service workers and monitors alike. The document
  // is the client's own text: escaped, it cannot turn into markup on this page.
  response.status = 404;
  response.content_disposition = "inline";
  response.content_type = "text/html;charset=utf-8";
  response.body = "<H1>ERROR</H1>brak pliku : " + HtmlEscape(document);
}

}  // namespace zentavo
