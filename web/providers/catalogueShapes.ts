// The two catalogue records the provider modules fill. The catalogue owns them; this is the
// least the provider layer needs until it can import the catalogue's own definitions.

export type FieldKind = 'enum' | 'boolean' | 'integer' | 'number' | 'text' | 'longtext' | 'json' | 'media' | 'media_list';

export interface InputField {
  name: string;
  label: string;
  kind: FieldKind;
  media_kind: string | null;
  enum_values: unknown[];
  default: unknown;
  description: string;
  required: boolean;
  minimum: number | null;
  maximum: number | null;
  advanced: boolean;
}

export interface ModelCard {
  provider: string;
  model_id: string;
  display_name: string;
  category: string;
  description: string;
  tags: string[];
  thumbnail_url: string | null;
  page_url: string | null;
  price_label: string | null;
  unit_price: number | null;
  unit: string | null;
  run_count: number | null;
  score: number;
  recommended: boolean;
  featured: boolean;
}

export function modelCardDefaults(): ModelCard {
  return {
    provider: '',
    model_id: '',
    display_name: '',
    category: '',
    description: '',
    tags: [],
    thumbnail_url: null,
    page_url: null,
    price_label: null,
    unit_price: null,
    unit: null,
    run_count: null,
    score: 0,
    recommended: false,
    featured: false,
  };
}
