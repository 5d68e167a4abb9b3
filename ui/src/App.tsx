// Root view. Later views hang off this one.
export function App() {
  return (
    <main className="start">
      <h1>Zarn</h1>
      <p>SSH/SFTP client</p>
    </main>
  );
}
