// Translate and format. The language table arrives with the language step; until then every
// text is shown in the back end's Ukrainian with its placeholders filled.
export function tr(text: string, ...values: (string | number)[]): string {
  return text.replace(/\{(\d+)\}/g, (whole, i: string) =>
    Number(i) < values.length ? String(values[Number(i)]) : whole,
  );
}
