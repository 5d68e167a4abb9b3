// The test build's module: the page loads it only when the test build of the program says so
// (window.__zarnTestBuild), and the program proper never does.
import { addEchoSource } from './echoSource';
import { installTestHooks } from './testHooks';

export function install(): () => void {
  const stops = [addEchoSource(), installTestHooks()];
  return () => stops.forEach((stop) => stop());
}
