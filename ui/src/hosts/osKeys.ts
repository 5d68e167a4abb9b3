// The operating systems and devices a host's `os` key names (detected while connecting): the
// name to show and the family whose icon the host list draws.
import type { HostRow } from '../api/records';

export type OsFamily = 'linux' | 'apple' | 'windows' | 'bsd' | 'network';

export interface OsInfo {
  key: string;
  name: string;
  family: OsFamily;
}

const OS_KEYS: Record<string, [string, OsFamily]> = {
  linux: ['Linux', 'linux'],
  ubuntu: ['Ubuntu', 'linux'],
  debian: ['Debian', 'linux'],
  redhat: ['Red Hat', 'linux'],
  centos: ['CentOS', 'linux'],
  fedora: ['Fedora', 'linux'],
  alma: ['AlmaLinux', 'linux'],
  rocky: ['Rocky Linux', 'linux'],
  alpine: ['Alpine Linux', 'linux'],
  gentoo: ['Gentoo', 'linux'],
  nixos: ['NixOS', 'linux'],
  arch: ['Arch Linux', 'linux'],
  manjaro: ['Manjaro', 'linux'],
  kali: ['Kali Linux', 'linux'],
  suse: ['SUSE', 'linux'],
  opensuse: ['openSUSE', 'linux'],
  popos: ['Pop!_OS', 'linux'],
  mint: ['Linux Mint', 'linux'],
  raspberrypi: ['Raspberry Pi OS', 'linux'],
  macos: ['macOS', 'apple'],
  windows: ['Windows', 'windows'],
  freebsd: ['FreeBSD', 'bsd'],
  openbsd: ['OpenBSD', 'bsd'],
  truenas: ['TrueNAS', 'bsd'],
  pfsense: ['pfSense', 'bsd'],
  openwrt: ['OpenWrt', 'network'],
  cisco: ['Cisco', 'network'],
  mikrotik: ['MikroTik', 'network'],
  juniper: ['Juniper', 'network'],
  fortinet: ['Fortinet', 'network'],
  huawei: ['Huawei', 'network'],
  ubiquiti: ['Ubiquiti', 'network'],
};

/** What the host's stored `os` key names, or null when none is stored or the key is unknown. */
export function osOf(host: HostRow): OsInfo | null {
  const key = typeof host.os === 'string' ? host.os : '';
  const entry = Object.hasOwn(OS_KEYS, key) ? OS_KEYS[key] : undefined;
  return entry ? { key, name: entry[0], family: entry[1] } : null;
}
