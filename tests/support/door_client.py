"""A client of the bridge's HTTP door (JSON over HTTP on the loopback), for the
end-to-end tests, the Wine tests and the benchmarks; each answer can be checked
against the OpenAPI document. Standard library only (the check needs
python3-jsonschema)."""

import http.client
import json
import socket


def free_port():
    """A TCP port of the loopback that nothing listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DoorClient:
    """Requests to http://127.0.0.1:PORT; `openapi` (an OpenAPI document of
    openapi_schema, or None) checks every answer."""

    def __init__(self, port, openapi=None, token=None, host="127.0.0.1"):
        self.host = host
        self.port = port
        self.openapi = openapi
        self.token = token

    def request(self, method, path, body=None, timeout=120):
        """(status, JSON body) of one request on a connection of its own; `body` is
        a JSON value or bytes."""
        connection = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            headers = {"Content-Type": "application/json"}
            if self.token:
                headers["Authorization"] = "Bearer " + self.token
            data = body if isinstance(body, (bytes, type(None))) else json.dumps(body).encode()
            connection.request(method, path, body=data, headers=headers)
            response = connection.getresponse()
            status, text = response.status, response.read()
        finally:
            connection.close()
        answer = json.loads(text) if text else None
        if self.openapi is not None:
            self.openapi.check(method, path, status, answer)
        return status, answer

    def get(self, path, **kwargs):
        return self.request("GET", path, **kwargs)

    def post(self, path, body=None, **kwargs):
        return self.request("POST", path, body, **kwargs)

    def listing(self, printer_id):
        """The door's list of printers once it holds `printer_id`; None while the
        door does not answer yet or does not know the printer (for wait_until)."""
        try:
            status, printers = self.get("/printers", timeout=5)
        except OSError:
            return None
        return printers if status == 200 and printer_id in printers else None
