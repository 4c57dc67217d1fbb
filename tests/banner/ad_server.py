"""Serves a folder on 127.0.0.1 at a free port for the banner tests.

Prints "PORT <n>" once listening; appends one line per GET to the log file:
path, Accept header and If-Modified-Since header, separated by tabs. Answers
If-Modified-Since with 304 like Python's own http.server does.
"""
import functools
import http.server
import sys


class LoggingHandler(http.server.SimpleHTTPRequestHandler):
    log_path = None

    def do_GET(self):
        with open(self.log_path, "a", encoding="utf-8") as log:
            log.write("\t".join([self.path,
                                 self.headers.get("Accept", ""),
                                 self.headers.get("If-Modified-Since", "")]) + "\n")
        super().do_GET()

    def log_message(self, format, *args):
        pass


def main():
    root, log_path = sys.argv[1], sys.argv[2]
    LoggingHandler.log_path = log_path
    handler = functools.partial(LoggingHandler, directory=root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
