export default function MigrationDialog() {
  return null;
}
