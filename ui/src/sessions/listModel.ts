// What the session list and the start page derive from the profile list: the filtered,
// grouped and sorted sections, the addresses shown for a profile, and the recent cards.
import type { ProfileView } from '../client/types';
import type { Tab } from '../state/shell';

export const UNGROUPED = '未分组';

const collator = new Intl.Collator('zh-Hans-CN');
/** Compares two names the way every list shown to the user is sorted. */
export const compareNames = (a: string, b: string) => collator.compare(a, b);

const lower = (v: unknown) => (typeof v === 'string' ? v.toLowerCase() : '');

/** Whether a profile stays under a search text (trimmed and lower-cased here). */
export function matches(p: ProfileView, search: string): boolean {
  const q = search.trim().toLowerCase();
  if (!q) return true;
  return [p.name, p.host, p.user, p.group].some((v) => lower(v).includes(q));
}

export interface Section {
  name: string;
  profiles: ProfileView[];
}

/** The list's sections: kept profiles grouped by display group, groups and names sorted. */
export function sections(profiles: ProfileView[], search: string): Section[] {
  const groups = new Map<string, ProfileView[]>();
  for (const p of profiles) {
    if (!matches(p, search)) continue;
    const name = typeof p.groupName === 'string' && p.groupName ? p.groupName : UNGROUPED;
    const list = groups.get(name);
    if (list) list.push(p);
    else groups.set(name, [p]);
  }
  const out = [...groups].map(([name, list]) => ({
    name,
    profiles: [...list].sort((a, b) => compareNames(a.name ?? '', b.name ?? '')),
  }));
  return out.sort((a, b) => compareNames(a.name, b.name));
}

/** Ids of the profiles with a tab that is connecting or connected. */
export function onlineIds(tabs: Tab[]): Set<string> {
  const out = new Set<string>();
  for (const t of tabs) {
    if (t.profileId && (t.status === 'connected' || t.status === 'connecting')) out.add(t.profileId);
  }
  return out;
}

/** "{user}@{host}:{port}", the port always written. */
export const fullAddress = (p: Pick<ProfileView, 'user' | 'host' | 'port'>) => `${p.user}@${p.host}:${p.port}`;

/** "{user}@{host}", with ":{port}" only when the port is not 22. */
export const shortAddress = (p: Pick<ProfileView, 'user' | 'host' | 'port'>) =>
  `${p.user}@${p.host}${p.port === 22 ? '' : `:${p.port}`}`;

/** The start page's cards: recent profiles first, then the list's own order, at most four. */
export function recentCards(recent: string[], profiles: ProfileView[], max = 4): ProfileView[] {
  const byId = new Map<string, ProfileView>();
  for (const p of profiles) if (!byId.has(p.id)) byId.set(p.id, p);
  const taken: ProfileView[] = [];
  const seen = new Set<string>();
  for (const id of recent) {
    if (taken.length >= max) break;
    const p = byId.get(id);
    if (!p || seen.has(id)) continue;
    seen.add(id);
    taken.push(p);
  }
  for (const p of profiles) {
    if (taken.length >= max) break;
    if (seen.has(p.id)) continue;
    seen.add(p.id);
    taken.push(p);
  }
  return taken;
}
