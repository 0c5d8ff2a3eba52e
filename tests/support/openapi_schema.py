"""The HTTP door's answers against its OpenAPI document (bridge/http/openapi.json):
the schema of an answer's status for a path and method, and the check of a body
against it (python3-jsonschema). Shared by the handler's answer check
(tests/http) and the end-to-end tests of kestrell-cli's door (tests/e2e)."""
import json
import re

from jsonschema import Draft202012Validator, RefResolver


class OpenApiDocument:
    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            self.document = json.load(f)
        self.resolver = RefResolver.from_schema(self.document)
        # Concrete request paths to the document's templates, "{printerId}" as one segment.
        self.templates = [(re.compile("^" + re.sub(r"\{[^/]+\}", "[^/]+", p) + "$"), p)
                          for p in self.document["paths"]]

    def template_of(self, request_path):
        """The document's path for a concrete one ("/printers/sm000001/receipt"), the
        fixed ones ("/printers/taskinfo") before those with parameters."""
        path = request_path.split("?", 1)[0]
        if path in self.document["paths"]:
            return path
        for pattern, template in self.templates:
            if pattern.match(path):
                return template
        raise AssertionError("no path of the document matches %s" % path)

    def schema_of(self, method, path, status):
        """The schema of an answer; AssertionError when the status is not documented.
        A method the path does not have is answered 405 with an Error."""
        operation = self.document["paths"][path].get(method.lower())
        if operation is None:
            if status != 405:
                raise AssertionError("%s %s answered %s, not 405" % (method, path, status))
            return {"$ref": "#/components/schemas/Error"}
        response = operation["responses"].get(str(status))
        if response is None:
            raise AssertionError("status %s of %s %s is not documented" % (status, method, path))
        return response["content"]["application/json"]["schema"]

    def validate(self, schema, body):
        Draft202012Validator(schema, resolver=self.resolver).validate(body)

    def check(self, method, request_path, status, body):
        """Raises when the answer is not one the document describes."""
        path = self.template_of(request_path)
        self.validate(self.schema_of(method, path, status), body)
        return path

    def check_schemas(self):
        for schema in self.document["components"]["schemas"].values():
            Draft202012Validator.check_schema(schema)
