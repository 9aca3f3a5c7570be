// Stand-ins for the browser's storage areas and for the network, for tests that run under Node.

export class FakeStorageArea {
  constructor({ restrictable = true } = {}) {
    this.data = new Map();
    this.restrictable = restrictable;
    this.accessLevel = "TRUSTED_AND_UNTRUSTED_CONTEXTS";
  }
  async setAccessLevel({ accessLevel }) {
    if (!this.restrictable) throw new Error("access level not supported");
    this.accessLevel = accessLevel;
  }
  async get(key) {
    const keys = key === null || key === undefined ? [...this.data.keys()] : Array.isArray(key) ? key : [key];
    const out = {};
    for (const k of keys) if (this.data.has(k)) out[k] = structuredClone(this.data.get(k));
    return out;
  }
  async set(values) {
    for (const [k, v] of Object.entries(values)) this.data.set(k, structuredClone(v));
  }
  async remove(keys) {
    for (const k of Array.isArray(keys) ? keys : [keys]) this.data.delete(k);
  }
}

/** A scripted fetch: each call takes the next answer (a function of the request, or a description of the response). */
export function scriptedFetch(answers) {
  const calls = [];
  const fetch = async (url, init) => {
    const body = init.body ? Buffer.from(init.body) : Buffer.alloc(0);
    calls.push({ url, init, headers: { ...init.headers }, body });
    const next = answers.length > 1 ? answers.shift() : answers[0];
    const answer = typeof next === "function" ? await next({ url, init, body }) : next;
    if (answer instanceof Error) throw answer;
    const headers = new Map(Object.entries(answer.headers || {}).map(([k, v]) => [k.toLowerCase(), v]));
    const text = answer.text !== undefined ? answer.text : JSON.stringify(answer.json);
    return { status: answer.status || 200, headers: { get: (name) => headers.get(name.toLowerCase()) ?? null }, text: async () => text };
  };
  return { fetch, calls };
}

export const envelope = (data, message = "OK") => ({ status: 200, json: { success: true, message, data } });
