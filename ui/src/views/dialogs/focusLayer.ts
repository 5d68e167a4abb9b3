// The keyboard focus of modal layers (dialogs, the palette, the lock screen): a layer takes the
// focus when it opens, keeps Tab and any focus moved from elsewhere inside itself, and gives the
// focus back to where it was when it closes. Without this a terminal behind a dialog keeps the
// keys, and text typed into the dialog runs on the server.
import { useLayoutEffect, useState, type RefObject } from 'react';
import { tabStore } from '../../stores/tabStore';
import { terminalRegistry } from '../../terminal/registry';

interface Layer {
  container: HTMLElement;
  /** What had the focus when the layer opened. */
  opener: Element | null;
  /** The last element inside the layer that had the focus. */
  last: HTMLElement | null;
}

const layers: Layer[] = [];
// The last element outside every layer that had the focus: where the keys go back to when the
// layer's own opener is gone (a palette that opened the dialog, say).
let lastOutside: HTMLElement | null = null;
// What was refused the focus in this task: code that closes a dialog and then focuses the
// terminal it pasted into, before the dialog is gone, gets its way once the dialog goes.
let wanted: HTMLElement | null = null;
let listening = false;

const TABBABLE = 'a[href], button, input, select, textarea, [tabindex], [contenteditable="true"]';

const inert = (el: Element) => el.closest('[inert]') !== null;

/** The layer keys go to: the last open one not under an inert part of the page (a dialog that
 * opened under the lock screen waits until the lock goes). */
function topLayer(): Layer | null {
  for (let i = layers.length - 1; i >= 0; i--) {
    const l = layers[i];
    if (l.container.isConnected && !inert(l.container)) return l;
  }
  return null;
}

function hidden(el: Element, container: Element): boolean {
  for (let at: Element | null = el; at && at !== container.parentElement; at = at.parentElement) {
    const style = getComputedStyle(at);
    if (style.display === 'none' || style.visibility === 'hidden') return true;
  }
  return false;
}

function tabbables(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(TABBABLE)].filter((el) => {
    if (el.tabIndex < 0 || (el as HTMLButtonElement).disabled || inert(el)) return false;
    if (el instanceof HTMLInputElement && el.type === 'hidden') return false;
    if (el instanceof HTMLInputElement && el.type === 'radio' && !el.checked && el.name) {
      const group = [...container.querySelectorAll<HTMLInputElement>('input[type="radio"]')];
      if (group.some((r) => r.name === el.name && r.checked)) return false;
    }
    return !hidden(el, container);
  });
}

function tryFocus(el: Element | null | undefined): boolean {
  if (!(el instanceof HTMLElement) || !el.isConnected || inert(el)) return false;
  el.focus({ preventScroll: true });
  return document.activeElement === el;
}

/** Puts the focus inside the layer: the element it had last, else the layer itself. */
function focusInside(layer: Layer, prefer?: Element | null): void {
  if (prefer && layer.container.contains(prefer) && tryFocus(prefer)) return;
  if (layer.last && layer.container.contains(layer.last) && tryFocus(layer.last)) return;
  tryFocus(layer.container);
}

function onFocusIn(e: FocusEvent): void {
  const target = e.target;
  if (!(target instanceof HTMLElement)) return;
  const owner = layers.find((l) => l.container.contains(target));
  if (owner) owner.last = target;
  else lastOutside = target;
  const top = topLayer();
  // Something behind the layer took the focus (a terminal that just connected, a closing
  // palette handing it back): it goes back into the layer.
  if (top && !top.container.contains(target)) {
    wanted = target;
    setTimeout(() => (wanted = null), 0);
    focusInside(top);
  }
}

function onKeyDown(e: KeyboardEvent): void {
  if (e.key !== 'Tab' && e.code !== 'Tab') return;
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  const top = topLayer();
  if (!top) return;
  const list = tabbables(top.container);
  const active = document.activeElement;
  if (list.length === 0) {
    e.preventDefault();
    tryFocus(top.container);
    return;
  }
  const at = active ? list.indexOf(active as HTMLElement) : -1;
  const outsideList = at < 0;
  if (e.shiftKey && (outsideList || at === 0)) {
    e.preventDefault();
    for (let i = list.length - 1; i >= 0 && !tryFocus(list[i]); i--);
  } else if (!e.shiftKey && (outsideList || at === list.length - 1)) {
    e.preventDefault();
    for (let i = 0; i < list.length && !tryFocus(list[i]); i++);
  }
}

function listen(): void {
  if (listening) return;
  listening = true;
  document.addEventListener('focusin', onFocusIn, true);
  window.addEventListener('keydown', onKeyDown, true);
}

function giveBack(layer: Layer): boolean {
  const top = topLayer();
  if (top) {
    if (!top.container.contains(document.activeElement)) focusInside(top, layer.opener);
    return true;
  }
  for (const el of [wanted, layer.opener, lastOutside]) if (el && !layer.container.contains(el) && tryFocus(el)) return true;
  const tab = tabStore.getState().activeTabId;
  if (tab !== null) terminalRegistry.get(tab)?.focus();
  // The layer's own element may still hold the focus while it is being taken down.
  const active = document.activeElement;
  return active !== null && active !== document.body && !layer.container.contains(active);
}

/** Makes the element of `ref` a modal layer for the keyboard focus while the calling component
 * is mounted. An element inside it that took the focus as it mounted (autoFocus) keeps it. */
export function useFocusLayer(ref: RefObject<HTMLElement | null>): void {
  // Read while rendering: by the time effects run, a field of the new layer may have it.
  const [opener] = useState(() => (typeof document === 'undefined' ? null : document.activeElement));
  useLayoutEffect(() => {
    const container = ref.current;
    if (!container) return;
    listen();
    if (!container.hasAttribute('tabindex')) container.tabIndex = -1;
    const layer: Layer = { container, opener: opener === document.body ? null : opener, last: null };
    // The first layer learns here what had the focus outside before it.
    if (opener instanceof HTMLElement && opener.isConnected && opener !== document.body && !layers.some((l) => l.container.contains(opener))) lastOutside = opener;
    layers.push(layer);
    const active = document.activeElement;
    if (active instanceof HTMLElement && container.contains(active)) layer.last = active;
    else if (topLayer() === layer) tryFocus(container);
    return () => {
      const at = layers.indexOf(layer);
      if (at >= 0) layers.splice(at, 1);
      // A layer above this one keeps the focus it has.
      if (at < 0 || at < layers.length) return;
      // The page behind may still be inert in this commit (the lock screen going): once more
      // after it.
      if (!giveBack(layer)) queueMicrotask(() => giveBack(layer));
    };
  }, [ref, opener]);
}
