/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_TOVEK_API_BASE_URL?: string;
  readonly VITE_TOVEK_DEFAULT_RELAY_HOST?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
