/// <reference types="vite/client" />

declare module 'virtual:app-icon' {
  const dataUrl: string;
  export default dataUrl;
}
