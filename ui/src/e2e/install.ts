// The test build's module: the page installs it only when the test build of the program says
// so (window.__zarnTestBuild); in the program proper it stays inert.
import { addEchoSource } from './echoSource';
import { installTestHooks } from './testHooks';

export function install(): () => void {
  const stops = [addEchoSource(), installTestHooks()];
  return () => stops.forEach((stop) => stop());
}
