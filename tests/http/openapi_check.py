#!/usr/bin/env python3
"""The HTTP door's answers against its OpenAPI document (bridge/http/openapi.json):
kestrell_http_answers prints the handler's answers to requests of every endpoint;
each must be a documented status of its path and method, and its body must match
that answer's schema. Every path of the document is asked at least once."""
import argparse
import json
import os
import subprocess
import sys
import unittest

from jsonschema.exceptions import ValidationError

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from openapi_schema import OpenApiDocument  # noqa: E402

ARGS = None


class OpenApiAnswers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.openapi = OpenApiDocument(ARGS.document)
        cls.document = cls.openapi.document
        cls.answers = json.loads(subprocess.run([ARGS.answers], check=True, capture_output=True).stdout)

    def schema_of(self, answer):
        return self.openapi.schema_of(answer["method"], answer["path"], answer["status"])

    def validate(self, schema, body):
        self.openapi.validate(schema, body)

    def test_the_schemas_are_json_schemas(self):
        self.openapi.check_schemas()

    def test_every_answer_matches_its_schema(self):
        for answer in self.answers:
            with self.subTest(method=answer["method"], path=answer["path"], status=answer["status"]):
                self.validate(self.schema_of(answer), answer["body"])

    def test_every_path_is_asked(self):
        self.assertEqual(set(self.document["paths"]), {a["path"] for a in self.answers})

    def test_the_statuses_that_matter_are_among_the_answers(self):
        statuses = {a["status"] for a in self.answers}
        self.assertLessEqual({200, 202, 400, 401, 404, 405, 409, 413, 503}, statuses)

    def test_the_check_refuses_an_answer_without_a_required_field(self):
        printed = next(a for a in self.answers if a["path"].endswith("/receipt") and a["status"] == 200)
        self.assertIn("receiptNumber", printed["body"])
        del printed["body"]["taskId"]
        with self.assertRaises(ValidationError):
            self.validate(self.schema_of(printed), printed["body"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--answers", required=True)
    parser.add_argument("--document", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
