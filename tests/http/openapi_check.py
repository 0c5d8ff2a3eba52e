#!/usr/bin/env python3
"""The HTTP door's answers against its OpenAPI document (bridge/http/openapi.json):
kestrell_http_answers prints the handler's answers to requests of every endpoint;
each must be a documented status of its path and method, and its body must match
that answer's schema. Every path of the document is asked at least once."""
import argparse
import json
import subprocess
import sys
import unittest

from jsonschema import Draft202012Validator, RefResolver
from jsonschema.exceptions import ValidationError

ARGS = None


class OpenApiAnswers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(ARGS.document, encoding="utf-8") as f:
            cls.document = json.load(f)
        cls.answers = json.loads(subprocess.run([ARGS.answers], check=True, capture_output=True).stdout)
        cls.resolver = RefResolver.from_schema(cls.document)

    def schema_of(self, answer):
        operation = self.document["paths"][answer["path"]].get(answer["method"].lower())
        if operation is None:  # a method the path does not have
            self.assertEqual(answer["status"], 405)
            return {"$ref": "#/components/schemas/Error"}
        response = operation["responses"].get(str(answer["status"]))
        self.assertIsNotNone(response, "status %s is not documented" % answer["status"])
        return response["content"]["application/json"]["schema"]

    def validate(self, schema, body):
        Draft202012Validator(schema, resolver=self.resolver).validate(body)

    def test_the_schemas_are_json_schemas(self):
        for name, schema in self.document["components"]["schemas"].items():
            with self.subTest(schema=name):
                Draft202012Validator.check_schema(schema)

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
