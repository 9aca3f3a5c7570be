// Which tab counts as the UYAP lawyer portal: the portal's origin, never a sign-in step.
import { UYAP_ORIGIN } from "./constants.js";

const LOGIN_SEGMENTS = ["login", "giris", "oturum", "sifre", "parola", "kimlik"];

export function isAllowedUyapUrl(url, uyapOrigin = UYAP_ORIGIN) {
  let parsed;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.origin !== uyapOrigin) return false;
  const segments = parsed.pathname.split("/");
  return !segments.some((segment) => LOGIN_SEGMENTS.includes(segment.toLowerCase()));
}
