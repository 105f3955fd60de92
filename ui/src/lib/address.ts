// The check of a server address typed into a field: one well-formed http(s) address, or a short text
// saying what is wrong with it.

export type AddressCheck = { ok: true; address: string } | { ok: false; problem: string };

const SCHEME = /^https?:\/\//i;

export function checkAddress(text: string): AddressCheck {
  const address = text.trim();
  const problem = (p: string): AddressCheck => ({ ok: false, problem: p });
  if (address === "") return problem("Enter an address, such as http://127.0.0.1:8188.");
  if (/\s/.test(address)) return problem("An address cannot contain spaces.");
  if (!SCHEME.test(address)) return problem("The address must begin with http:// or https://.");
  // Text typed after an address already in the field gives two of them run together.
  if (address.slice(address.indexOf("://") + 3).search(/[a-z][a-z0-9+.-]*:\/\//i) >= 0) {
    return problem("The field holds more than one address; keep one.");
  }
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return problem("This is not a well-formed address (check the host and the port).");
  }
  if (url.hostname === "") return problem("The address names no host.");
  if (url.username !== "" || url.password !== "") return problem("The address cannot hold a user name or password.");
  if (url.search !== "" || url.hash !== "") return problem("The address cannot hold a query (?) or a fragment (#).");
  return { ok: true, address };
}
