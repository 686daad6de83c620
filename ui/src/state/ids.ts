// Ids of queue rows and history entries, unique for the page's lifetime.
let counter = 0;

export function newItemId(now: number = Date.now()): string {
  counter += 1;
  return `job-${now}-${counter}`;
}
