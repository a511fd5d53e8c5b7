"""The page's IPC bridge in the real web view: the test double's forms, argument handling, the built-in
event registry, and the real shell channel underneath."""

import unittest

from harness import AppTestCase

# Runs `body` (which sets `out`) in an async function and hands `out` back; the double is removed after.
RUN = """
const done = arguments[arguments.length - 1];
const settle = (p) => Promise.resolve(p).then((v) => ({ ok: v }), (e) => ({ err: e && e.message || e }));
(async () => { const out = {}; %s; return out; })().then(done, (e) => done({ thrown: String(e) }))
  .finally(() => { delete window.__ZERBANIX_IPC_MOCK__; });
"""


class IpcBridge(AppTestCase):
    def run_js(self, body):
        return self.app.driver.execute_async_script(RUN % body)

    def test_invalid_names_are_refused_before_any_channel(self):
        out = self.run_js("""
            window.__ZERBANIX_IPC_MOCK__ = () => { throw new Error('consulted'); };
            out.empty = await settle(ZerbanixIPC.invoke(''));
            out.number = await settle(ZerbanixIPC.invoke(5));""")
        self.assertEqual(out["empty"], {"err": "Nom de commande IPC invalide."})
        self.assertEqual(out["number"], {"err": "Nom de commande IPC invalide."})

    def test_the_three_forms_of_the_double(self):
        out = self.run_js("""
            window.__ZERBANIX_IPC_MOCK__ = { a: 5, f: (args) => args.x * 2 };
            out.a = await settle(ZerbanixIPC.invoke('a'));
            out.f = await settle(ZerbanixIPC.invoke('f', { x: 4 }));
            out.b = await settle(ZerbanixIPC.invoke('b'));
            out.inherited = await settle(ZerbanixIPC.invoke('toString'));
            window.__ZERBANIX_IPC_MOCK__ = { invoke: (c, a) => [c, a], a: 5 };
            out.invokeWins = await settle(ZerbanixIPC.invoke('a', null));
            window.__ZERBANIX_IPC_MOCK__ = (c, a) => a;
            out.stringArgs = await settle(ZerbanixIPC.invoke('c', 'text'));
            out.arrayArgs = await settle(ZerbanixIPC.invoke('c', [1, 2]));
            window.__ZERBANIX_IPC_MOCK__ = () => { throw { code: 'X' }; };
            out.thrown = await settle(ZerbanixIPC.invoke('c'));""")
        self.assertEqual(out["a"], {"ok": 5})
        self.assertEqual(out["f"], {"ok": 8})
        self.assertEqual(out["b"], {"err": "Commande mock IPC non definie : b"})
        self.assertEqual(out["inherited"], {"err": "Commande mock IPC non definie : toString"})
        self.assertEqual(out["invokeWins"], {"ok": ["a", {}]})
        self.assertEqual(out["stringArgs"], {"ok": {}})
        self.assertEqual(out["arrayArgs"], {"ok": [1, 2]})
        self.assertEqual(out["thrown"], {"err": {"code": "X"}})

    def test_registry_of_the_double(self):
        out = self.run_js("""
            window.__ZERBANIX_IPC_MOCK__ = {};
            const seen = [];
            const cb = (e) => seen.push(e.event + ':' + e.payload);
            window.__ZERBANIX_IPC_MOCK_EMIT__('mail:x', 'lost');
            const off1 = await ZerbanixIPC.listen('mail:x', cb);
            await ZerbanixIPC.listen('mail:x', () => { throw new Error('no'); });
            await ZerbanixIPC.listen('mail:x', cb);
            window.__ZERBANIX_IPC_MOCK_EMIT__('mail:x', 1);
            off1();
            window.__ZERBANIX_IPC_MOCK_EMIT__('mail:x', 2);
            off1(); off1();
            window.__ZERBANIX_IPC_MOCK_EMIT__('mail:x', 3);
            const none = await ZerbanixIPC.listen('mail:x', 'not a function');
            out.noneIsFunction = typeof none === 'function';
            out.seen = seen;""")
        self.assertEqual(out["seen"], ["mail:x:1", "mail:x:1", "mail:x:2"])
        self.assertTrue(out["noneIsFunction"])

    def test_falsy_double_counts_as_absent_and_the_shell_answers(self):
        out = self.run_js("""
            window.__ZERBANIX_IPC_MOCK__ = 0;
            out.native = ZerbanixIPC.isNative();
            out.accounts = await settle(ZerbanixIPC.invoke('mail_list_accounts', {}));
            out.unknown = await settle(ZerbanixIPC.invoke('mail_no_such_command', {}));
            out.plugin = await settle(ZerbanixIPC.invoke('plugin:process|restart', {}));
            out.frozen = Object.isFrozen(ZerbanixIPC);""")
        self.assertTrue(out["native"])
        self.assertEqual(out["accounts"], {"ok": []})
        self.assertEqual(out["unknown"], {"err": "Command mail_no_such_command not found"})
        self.assertEqual(out["plugin"], {"err": "Command plugin:process|restart not allowed by ACL"})
        self.assertTrue(out["frozen"])


if __name__ == "__main__":
    unittest.main()
