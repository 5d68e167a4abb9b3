// Records the commands take. Their fields are filled in by the areas that own them; until then
// they pass through as plain JSON objects.
export type HostInput = Record<string, unknown>;
export type Tunnel = Record<string, unknown>;
export type Target = { engine: string; name: string; namespace?: string; container?: string };
export type Candidate = Record<string, unknown>;
export type CloudCreds = Record<string, unknown>;
