"""`notify` to a notification server that reads bodies as markup: the user
sees exactly the text the page sent, cut to size first, then escaped."""

import json
import unittest

from harness import SessionTest, wait_for


class MarkupServerTest(SessionTest):
    def test_the_body_is_cut_then_escaped(self):
        self.session.start_service("notifications", "body", "body-markup", "body-hyperlinks", "body-images")
        injected = '<a href="https://evil.example/">Open</a><img src="file:///x.png"/>&lt;'
        long_body = "<" * 499 + "&>"
        title = "<b>" + "t" * 300
        result = self.session.run("""
            const call = window.__KEWO__.core.invoke;
            return [await call("notify", {title: %s, body: %s}),
                    await call("notify", {title: "x", body: %s})];""" % (
            json.dumps(title), json.dumps(injected), json.dumps(long_body)))
        self.assertEqual(result, [None, None])
        calls = wait_for(lambda: (lambda c: c if len(c) >= 2 else None)(
            [r for r in self.session.read_records("notifications") if r.get("method") == "Notify"]),
            what="two notifications")
        self.assertEqual(calls[0]["summary"], title[:200])
        self.assertEqual(calls[0]["body"], '&lt;a href="https://evil.example/"&gt;Open&lt;/a&gt;'
                                           '&lt;img src="file:///x.png"/&gt;&amp;lt;')
        # 500 characters kept ("<" * 499 + "&"), then each one escaped.
        self.assertEqual(calls[1]["body"], "&lt;" * 499 + "&amp;")
        # Asked in the background, once for the two.
        asked = [r for r in self.session.read_records("notifications") if r.get("method") == "GetCapabilities"]
        self.assertEqual(len(asked), 1)

    def test_a_plain_server_gets_the_text_as_it_is(self):
        self.session.start_service("notifications", "body")
        body = "<b>bold</b> & more"
        self.assertIsNone(self.session.run(
            'return await window.__KEWO__.core.invoke("notify", {title: "t", body: %s});' % json.dumps(body)))
        calls = wait_for(lambda: [r for r in self.session.read_records("notifications")
                                  if r.get("method") == "Notify"], what="the notification")
        self.assertEqual(calls[0]["body"], body)


if __name__ == "__main__":
    unittest.main()
